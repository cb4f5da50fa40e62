# Fuzz targets of the log's keyword parsers and the configuration-file readers.
# The readers are built from their sources with the fixed names alone, so the
# target does not pull in the host library.
zep_add_fuzzer(process_log_level_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/process_log_level_fuzz.cc
               LIBS zep_log)
zep_add_fuzzer(config_reader_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_reader_fuzz.cc ${CMAKE_SOURCE_DIR}/config/config_store.cc
          ${CMAKE_SOURCE_DIR}/common/fixed_names.cc)
