# Fuzz targets of the server area: every reply and request scanner of the
# server messages, and zepsim's storage-binding diagnostics framing.
zep_add_fuzzer(server_reply_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_reply_fuzz.cc
               LIBS zep_messages_server)
if(TARGET zepsim_core)
  zep_add_fuzzer(zepsim_binding_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/zepsim_binding_fuzz.cc
                 LIBS zepsim_core)
endif()
