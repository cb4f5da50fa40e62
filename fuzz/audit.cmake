# Fuzz target of the audit trail: any line read back from the file, and the
# round trip of any text through a record.
zep_add_fuzzer(audit_record_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/audit_record_fuzz.cc
               LIBS zep_audit qav)
# The audit page and its reader: any query over any audit files.
zep_add_fuzzer(audit_page_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/audit_page_fuzz.cc
               LIBS zep_pages_logs zep_audit qav)
