# One daemon request through IPCServRequest against bare-socket exchanges of
# the same sizes.
zep_add_bench(ipc_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipc_bench.cc LIBS zep_ipc)
