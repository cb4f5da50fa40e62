# Fuzz targets of the log's keyword parsers and the configuration-file readers.
zep_add_fuzzer(process_log_level_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/process_log_level_fuzz.cc
               LIBS zep_log)
zep_add_fuzzer(config_reader_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_reader_fuzz.cc
               LIBS zep_config)
