# The cost of an audit record, and of reading a page of the trail back from a
# full file (newest first, with and without a filter that matches).
zep_add_bench(audit_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/audit_bench.cc LIBS zep_audit qav)
