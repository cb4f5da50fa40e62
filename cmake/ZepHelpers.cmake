# Small helpers so that every area declares its library, tests, benchmarks and
# fuzz targets the same way.

define_property(GLOBAL PROPERTY ZEP_PLUGIN_LIBS BRIEF_DOCS "plug-in area libraries" FULL_DOCS "x")
define_property(GLOBAL PROPERTY ZEP_PLUGIN_SHARED_SOURCES BRIEF_DOCS "plug-in entry sources" FULL_DOCS "x")

# zep_plugin_library(<name> SOURCES ... [DEPS ...])
# One area of the plug-in, built as a static library of position-independent
# code; tests link it directly, and the shared plug-in takes all of it.
function(zep_plugin_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  # GCC's unique symbols (static locals of inline functions) would make the
  # plug-in impossible to unload: dlclose would keep it and skip its finaliser.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -fno-gnu-unique)
  endif()
  set_property(GLOBAL APPEND PROPERTY ZEP_PLUGIN_LIBS ${name})
endfunction()

# zep_plugin_entry_sources(<files>): sources that exist only in the shared
# plug-in (the load-time initialiser and finaliser).
function(zep_plugin_entry_sources)
  foreach(f ${ARGN})
    get_filename_component(abs ${f} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY ZEP_PLUGIN_SHARED_SOURCES ${abs})
  endforeach()
endfunction()

function(zep_finish_plugin)
  get_property(libs GLOBAL PROPERTY ZEP_PLUGIN_LIBS)
  get_property(srcs GLOBAL PROPERTY ZEP_PLUGIN_SHARED_SOURCES)
  # Every object of every area goes in whole. The area libraries follow as
  # ordinary archives only for what they in turn link (their members add
  # nothing, all their symbols being defined already); areas may depend on
  # each other.
  set(objects)
  foreach(lib ${libs})
    list(APPEND objects $<TARGET_OBJECTS:${lib}>)
  endforeach()
  add_library(qav2zep SHARED ${srcs} ${objects})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(qav2zep PRIVATE -fno-gnu-unique)
  endif()
  target_link_libraries(qav2zep PRIVATE ${libs} qav Threads::Threads ${CMAKE_DL_LIBS})
  # Clang leaves the sanitizer runtime to the executable: a sanitized shared
  # library has undefined references by design.
  if(NOT (ZEP_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    target_link_options(qav2zep PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(qav2zep PROPERTIES OUTPUT_NAME qav2zep)
  # The plug-in's own references bind to its own definitions: the exported
  # data pointer `log` would otherwise resolve to libm's log(), which the host
  # process has loaded before the plug-in, and start-up would write into code.
  target_link_options(qav2zep PRIVATE -Wl,-Bsymbolic)
  # The plug-in and its default settings live at their fixed paths, whatever
  # the prefix.
  install(TARGETS qav2zep LIBRARY DESTINATION /opt/halvix/lib)
  install(FILES ${PROJECT_SOURCE_DIR}/plugin/libqav2zep.conf DESTINATION /opt/halvix/lib)
endfunction()

# zep_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...])
function(zep_add_test name)
  if(NOT ZEP_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} zep_test_support GTest::gtest_main GTest::gtest GTest::gmock
                        Threads::Threads)
  set(props TIMEOUT 120)
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  # The concurrency tests can be built alone (target concurrency_tests), as
  # the ThreadSanitizer run does.
  if("concurrency" IN_LIST A_LABELS)
    set_property(GLOBAL APPEND PROPERTY ZEP_CONCURRENCY_TESTS ${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# zep_add_e2e_test(<name> SOURCES ...): qavhost + the built plug-in + zepsim,
# over HTTP; ZEP_PLUGIN_PATH names the plug-in.
function(zep_add_e2e_test name)
  if(NOT TARGET qav_host_testing)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES" ${ARGN})
  zep_add_test(${name} SOURCES ${A_SOURCES} LIBS qav_host_testing)
  if(TARGET ${name})
    target_compile_definitions(${name} PRIVATE ZEP_PLUGIN_PATH="$<TARGET_FILE:qav2zep>")
    add_dependencies(${name} qav2zep)
  endif()
endfunction()

# zep_add_bench(<name> SOURCES ... [LIBS ...])
function(zep_add_bench name)
  if(NOT ZEP_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# zep_add_fuzzer(<name> SOURCES ... [LIBS ...]): a libFuzzer target, built only
# in the clang fuzz build.
function(zep_add_fuzzer name)
  if(NOT ZEP_BUILD_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${A_LIBS} Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY ZEP_FUZZERS ${name})
endfunction()
