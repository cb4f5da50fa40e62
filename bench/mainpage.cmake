# The host's main page with the plug-in's volume list, against zepsim with 16,
# 64 and 255 volumes: render time and daemon requests per render.
if(TARGET zepsim AND TARGET zep_pages_mainpage)
  zep_add_bench(mainpage_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/mainpage_bench.cc
            ${CMAKE_SOURCE_DIR}/tests/support/zepsim_process.cc
    LIBS zep_pages_mainpage qav)
  if(TARGET mainpage_bench)
    target_compile_definitions(mainpage_bench PRIVATE ZEPSIM_BINARY="$<TARGET_FILE:zepsim>"
                               ZEPSIM_DEMO_SEED="${CMAKE_SOURCE_DIR}/sim/seeds/demo.xml")
    add_dependencies(mainpage_bench zepsim)
  endif()
endif()
