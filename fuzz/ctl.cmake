# Fuzz target of qav2zepctl's encoding: the reply reader the command line runs
# on what the listener sends, and the argument reader the plug-in runs on a
# request.
zep_add_fuzzer(ctl_wire_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctl_wire_fuzz.cc LIBS zep_ctl_wire)
# qav2zepctl's command line on any words, its main renamed and the listener
# played by the target.
zep_add_fuzzer(ctl_args_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctl_args_fuzz.cc
               ${PROJECT_SOURCE_DIR}/tools/qav2zepctl.cc ${PROJECT_SOURCE_DIR}/common/fixed_names.cc
               LIBS zep_ctl_wire zep_list_fields zep_human zep_json zep_ipc zep_xml)
if(TARGET ctl_args_fuzz)
  target_compile_definitions(ctl_args_fuzz PRIVATE main=Qav2zepctlMain
                             QAV2ZEPCTL_VERSION="${PROJECT_VERSION}")
endif()
