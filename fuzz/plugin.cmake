# Fuzz targets of the frame: the form-field readers and the path clean-up.
zep_add_fuzzer(form_readers_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/form_readers_fuzz.cc
               LIBS zep_plugin qav)
