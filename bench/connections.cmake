# The connection list page rendered against zepsim with 1,000 to 100,000
# connections, against a bare client's paged listing.
if(TARGET zepsim AND TARGET zep_pages_connections)
  zep_add_bench(connections_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/connections_bench.cc
            ${CMAKE_SOURCE_DIR}/tests/support/zepsim_process.cc
    LIBS zep_pages_connections qav)
  if(TARGET connections_bench)
    target_compile_definitions(connections_bench PRIVATE ZEPSIM_BINARY="$<TARGET_FILE:zepsim>"
                               ZEPSIM_DEMO_SEED="${CMAKE_SOURCE_DIR}/sim/seeds/demo.xml")
    add_dependencies(connections_bench zepsim)
  endif()
endif()
