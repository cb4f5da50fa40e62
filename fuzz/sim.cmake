# zepsim's console requests: whatever arrives, the reply is well-formed XML.
if(TARGET zepsim_core)
  zep_add_fuzzer(zepsim_console_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/zepsim_console_fuzz.cc
                 LIBS zepsim_core)
endif()
