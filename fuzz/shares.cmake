# Fuzz target of the share pages: whole requests (keyword, query and posted
# form) to "zepdsharemanagement" with no daemon behind them, limited to the
# sub-pages that never create folders.
zep_add_fuzzer(shares_request_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/shares_request_fuzz.cc
               LIBS zep_pages_shares qav)
