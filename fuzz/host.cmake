# Fuzz targets of the host: URL decoding, component paths (with the
# request-path decoding), the form-field reader, the configuration, the
# guards, the file tools' readers and the users file.
zep_add_fuzzer(host_unconvert_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_unconvert_fuzz.cc
               LIBS qav)
zep_add_fuzzer(host_component_path_fuzz
               SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_component_path_fuzz.cc LIBS qav)
zep_add_fuzzer(host_form_field_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_form_field_fuzz.cc
               LIBS qav)
zep_add_fuzzer(qavhost_config_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/qavhost_config_fuzz.cc
               ${PROJECT_SOURCE_DIR}/host/qavhost/config.cc
               ${PROJECT_SOURCE_DIR}/host/qavhost/mapped_methods.cc LIBS qav ${CMAKE_DL_LIBS})
zep_add_fuzzer(host_guards_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_guards_fuzz.cc
               ${PROJECT_SOURCE_DIR}/host/qavhost/guards.cc LIBS qav)
zep_add_fuzzer(host_tools_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_tools_fuzz.cc
               ${PROJECT_SOURCE_DIR}/host/qavhost/wildcard.cc
               ${PROJECT_SOURCE_DIR}/host/qavhost/text_scan.cc
               ${PROJECT_SOURCE_DIR}/host/qavhost/tool_roots.cc
               ${PROJECT_SOURCE_DIR}/common/html.cc
               ${PROJECT_SOURCE_DIR}/common/open_beneath.cc LIBS qav)
zep_add_fuzzer(users_file_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/users_file_fuzz.cc
               ${PROJECT_SOURCE_DIR}/host/qavhost/auth.cc LIBS crypt)
# The reader's language from a client's cookie and Accept-Language header.
zep_add_fuzzer(host_language_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_language_fuzz.cc
               ${PROJECT_SOURCE_DIR}/host/qavhost/language.cc
               ${PROJECT_SOURCE_DIR}/common/human.cc ${PROJECT_SOURCE_DIR}/common/dates_paths.cc
               ${PROJECT_SOURCE_DIR}/common/debug_sink.cc LIBS qav)
