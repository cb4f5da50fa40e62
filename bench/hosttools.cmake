# The host's file tools against du/find, grep -rl and cp (a script: figures
# only). Run: bench/hosttools_bench.sh <build-dir> [files] [upload-MiB]
if(TARGET qavhost AND TARGET qav2zep AND TARGET zepsim)
  add_custom_target(hosttools_bench
                    COMMAND ${CMAKE_CURRENT_LIST_DIR}/hosttools_bench.sh ${CMAKE_BINARY_DIR}
                    DEPENDS qavhost qav2zep zepsim USES_TERMINAL)
endif()
