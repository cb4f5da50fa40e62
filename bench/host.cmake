# qavhost serving a trivial plug-in page against CivetWeb serving a static file
# of the same size.
if(TARGET qav_host_testing)
  find_library(QAV_BENCH_CIVETWEB civetweb REQUIRED)
  zep_add_bench(host_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_bench.cc
                LIBS qav_host_testing qav ${QAV_BENCH_CIVETWEB} ${CMAKE_DL_LIBS})
endif()
