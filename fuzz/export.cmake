# Fuzz target of the list writers' cell escapers and the filter helpers.
zep_add_fuzzer(export_cells_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/export_cells_fuzz.cc
               LIBS zep_pages_download zep_plugin qav)
