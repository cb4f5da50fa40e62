# Fuzz target of the host's uploads: multipart bodies posted to an in-process
# CivetWeb server and stored by the upload tool in a real folder. The tool is
# built with the host's other file tools, which its routing file names.
set(zep_host_tool_sources)
foreach(f tools.cc tool_roots.cc tree_walk.cc wildcard.cc upload.cc text_search.cc
          text_scan.cc file_search.cc inventory.cc log_view.cc process_info.cc files.cc
          transport.cc language.cc)
  list(APPEND zep_host_tool_sources ${PROJECT_SOURCE_DIR}/host/qavhost/${f})
endforeach()
zep_add_fuzzer(upload_form_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/upload_form_fuzz.cc
               ${zep_host_tool_sources}
               ${PROJECT_SOURCE_DIR}/common/fs_identity.cc
               ${PROJECT_SOURCE_DIR}/common/open_beneath.cc
               ${PROJECT_SOURCE_DIR}/common/html.cc
               ${PROJECT_SOURCE_DIR}/common/human.cc
               ${PROJECT_SOURCE_DIR}/common/human_html.cc
               ${PROJECT_SOURCE_DIR}/common/dates_paths.cc
               ${PROJECT_SOURCE_DIR}/common/debug_sink.cc
               ${PROJECT_SOURCE_DIR}/common/fixed_names.cc
               ${PROJECT_SOURCE_DIR}/common/backward_lines.cc
               LIBS qav ${QAV_CIVETWEB})
