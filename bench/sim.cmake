# zepsim under load: a full paged listing of 100,000 generated connections.
if(TARGET zepsim)
  zep_add_bench(sim_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sim_bench.cc
            ${CMAKE_SOURCE_DIR}/tests/support/zepsim_process.cc
            ${CMAKE_SOURCE_DIR}/common/fixed_names.cc)
  if(TARGET sim_bench)
    target_compile_definitions(sim_bench PRIVATE ZEPSIM_BINARY="$<TARGET_FILE:zepsim>"
                               ZEPSIM_DEMO_SEED="${CMAKE_SOURCE_DIR}/sim/seeds/demo.xml")
    add_dependencies(sim_bench zepsim)
  endif()
endif()
