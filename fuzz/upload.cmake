# Fuzz target of the host's uploads: multipart bodies posted to an in-process
# CivetWeb server and stored by the upload tool in a real folder. The tool is
# built with the host's other file tools, which its routing file names.
get_property(zep_host_tool_sources GLOBAL PROPERTY QAVHOST_TOOL_SOURCES)
zep_add_fuzzer(upload_form_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/upload_form_fuzz.cc
               ${zep_host_tool_sources} LIBS qav ${QAV_CIVETWEB})
