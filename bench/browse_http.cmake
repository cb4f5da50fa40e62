# The browse page of a folder of N files (10,000 to 1,000,000) over HTTP: qavhost
# with the plug-in against zepsim, side by side with nginx's autoindex of the
# same folder. A plain program that prints a table; not a test.
if(TARGET zepsim AND TARGET qav_host_testing AND TARGET qav2zep)
  zep_add_bench(browse_http_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/browse_http_bench.cc
            ${CMAKE_SOURCE_DIR}/tests/support/zepsim_process.cc
    LIBS qav_host_testing zep_common)
  if(TARGET browse_http_bench)
    target_compile_definitions(browse_http_bench PRIVATE
      ZEPSIM_BINARY="$<TARGET_FILE:zepsim>"
      ZEPSIM_DEMO_SEED="${CMAKE_SOURCE_DIR}/sim/seeds/demo.xml"
      QAV2ZEP_PLUGIN="$<TARGET_FILE:qav2zep>")
    add_dependencies(browse_http_bench zepsim qav2zep)
  endif()
endif()
