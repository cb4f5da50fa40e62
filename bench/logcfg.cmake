# The cost of a log line (suppressed, written, from several threads) and of
# reading a key from a configuration file.
zep_add_bench(logcfg_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/logcfg_bench.cc
              LIBS zep_log zep_config)
