# The connection list with a filter and as CSV or JSON over HTTP, beside the
# bare list page. A plain program that prints a table; not a test.
if(TARGET zepsim AND TARGET qav_host_testing AND TARGET qav2zep)
  zep_add_bench(connections_filter_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/connections_filter_bench.cc
            ${CMAKE_SOURCE_DIR}/tests/support/zepsim_process.cc
    LIBS qav_host_testing zep_common)
  if(TARGET connections_filter_bench)
    target_compile_definitions(connections_filter_bench PRIVATE
      QAV2ZEP_PLUGIN="$<TARGET_FILE:qav2zep>" ZEPSIM_BINARY="$<TARGET_FILE:zepsim>"
      ZEPSIM_DEMO_SEED="${CMAKE_SOURCE_DIR}/sim/seeds/demo.xml")
    add_dependencies(connections_filter_bench zepsim qav2zep)
  endif()
endif()
