# Fuzz target of the plug-in listener's per-connection handling and its
# XML-RPC dispatch. Built from the sources it needs, so that it does not pull
# in the host library through the common area.
zep_add_fuzzer(ipc_listener_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipc_fuzz.cc
          ${CMAKE_SOURCE_DIR}/ipc/ipc_listener.cc
          ${CMAKE_SOURCE_DIR}/xml/xmlrpc.cc
          ${CMAKE_SOURCE_DIR}/common/fixed_names.cc
          ${CMAKE_SOURCE_DIR}/common/fs_identity.cc
  LIBS zep_xml zep_log)
