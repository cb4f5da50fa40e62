# Fuzz targets of the connection area: the reply scanners of the connection
# messages, and the station, body and path parsers of the connection pages.
zep_add_fuzzer(connections_reply_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/connections_reply_fuzz.cc
               LIBS zep_messages_connections)
zep_add_fuzzer(connections_path_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/connections_path_fuzz.cc
               LIBS zep_pages_connections qav)
