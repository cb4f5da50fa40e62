# A whole folder walked through the binary directory search against zepsim's
# files family (in this process), for 1,000 to 100,000 files, against a bare
# readdir + lstat of the same folder.
if(TARGET zepsim_core AND TARGET zep_fileops)
  zep_add_bench(fileops_walk_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/fileops_walk_bench.cc
                ${CMAKE_SOURCE_DIR}/tests/support/test_root.cc
                LIBS zep_fileops zepsim_core)
endif()
