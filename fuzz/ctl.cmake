# Fuzz target of qav2zepctl's encoding: the reply reader the command line runs
# on what the listener sends, and the argument reader the plug-in runs on a
# request.
zep_add_fuzzer(ctl_wire_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctl_wire_fuzz.cc LIBS zep_ctl_wire)
