# Fuzz targets of the storage-binding controls: the reply scanners.
zep_add_fuzzer(ruk_control_reply_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/ruk_control_reply_fuzz.cc
               LIBS zep_messages_volumes)
