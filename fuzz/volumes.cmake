# Fuzz targets of the volume area: every reply scanner of the volume and
# storage-binding messages, the list parsers of the mount, dismount and
# cluster requests, and the readers of the volume configuration lines.
zep_add_fuzzer(volumes_reply_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/volumes_reply_fuzz.cc
               LIBS zep_messages_volumes)
zep_add_fuzzer(volumes_lists_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/volumes_lists_fuzz.cc
               LIBS zep_messages_volumes)
zep_add_fuzzer(volume_lines_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/volume_lines_fuzz.cc
               LIBS zep_volumes)
