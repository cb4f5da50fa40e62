# The built plug-in as the host sees it: its dynamic symbol table against the
# table of exported names (exported_names.txt), and loading and unloading it.
zep_add_test(plugin_exports_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/exports_test.cc)
zep_add_test(plugin_load_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/plugin_load_test.cc
             LIBS qav ${CMAKE_DL_LIBS})
foreach(t plugin_exports_test plugin_load_test)
  if(TARGET ${t})
    target_compile_definitions(${t} PRIVATE
      ZEP_PLUGIN_LIBRARY="$<TARGET_FILE:qav2zep>"
      ZEP_EXPORTED_NAMES="${CMAKE_CURRENT_SOURCE_DIR}/exported_names.txt"
      ZEP_NM="${CMAKE_NM}")
    add_dependencies(${t} qav2zep)
  endif()
endforeach()

# Loading, using and unloading the plug-in runs under LeakSanitizer in every
# build (the address-sanitizer build has it already): memory that the
# plug-in's stop leaves behind fails the test instead of going unnoticed.
if(TARGET plugin_load_test AND NOT ZEP_SANITIZE)
  target_link_options(plugin_load_test PRIVATE -fsanitize=leak)
endif()
