# The connection list page over HTTP: qavhost with the plug-in against zepsim
# holding 1,000 to 100,000 connections, against a bare client's paged listing.
# A plain program that prints a table; not a test.
if(TARGET zepsim AND TARGET qav_host_testing AND TARGET qav2zep)
  zep_add_bench(connections_http_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/connections_http_bench.cc
            ${CMAKE_SOURCE_DIR}/tests/support/zepsim_process.cc
    LIBS qav_host_testing zep_common)
  if(TARGET connections_http_bench)
    target_compile_definitions(connections_http_bench PRIVATE
      ZEPSIM_BINARY="$<TARGET_FILE:zepsim>"
      ZEPSIM_DEMO_SEED="${CMAKE_SOURCE_DIR}/sim/seeds/demo.xml"
      QAV2ZEP_PLUGIN="$<TARGET_FILE:qav2zep>")
    add_dependencies(connections_http_bench zepsim qav2zep)
  endif()
endif()
