# Fuzz targets of the file operations: every reply decoder and the path
# encoding on any bytes; zepsim's files family on any request.
zep_add_fuzzer(fileops_reply_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fileops_reply_fuzz.cc
               LIBS zep_fileops)
if(TARGET zepsim_core)
  zep_add_fuzzer(zepsim_files_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/zepsim_files_fuzz.cc
                 LIBS zepsim_core)
endif()
