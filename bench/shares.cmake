# The share list page against zepsim with 16, 64 and 255 volumes: time per
# render and the daemon requests each render makes.
if(TARGET zepsim AND TARGET zep_pages_shares)
  zep_add_bench(shares_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/shares_bench.cc
            ${CMAKE_SOURCE_DIR}/tests/support/zepsim_process.cc
    LIBS zep_pages_shares qav)
  if(TARGET shares_bench)
    target_compile_definitions(shares_bench PRIVATE ZEPSIM_BINARY="$<TARGET_FILE:zepsim>"
                               ZEPSIM_DEMO_SEED="${CMAKE_SOURCE_DIR}/sim/seeds/demo.xml")
    add_dependencies(shares_bench zepsim)
  endif()
endif()
