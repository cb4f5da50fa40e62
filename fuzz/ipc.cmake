# Fuzz target of the plug-in listener's per-connection handling and its
# XML-RPC dispatch.
zep_add_fuzzer(ipc_listener_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipc_fuzz.cc LIBS zep_xmlrpc)
