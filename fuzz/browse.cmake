# Fuzz target of the file browser: the change forms' parsers, the volume
# paths of the file actions and the host's file addresses.
zep_add_fuzzer(browse_forms_fuzz
               SOURCES ${CMAKE_CURRENT_LIST_DIR}/browse_forms_fuzz.cc
                       ${PROJECT_SOURCE_DIR}/host/qavhost/files.cc
                       ${PROJECT_SOURCE_DIR}/host/qavhost/transport.cc
                       ${PROJECT_SOURCE_DIR}/common/fs_identity.cc
               LIBS zep_pages_browse zep_messages_filelocks qav ${QAV_CIVETWEB})
