# Fuzz targets of the forensic area: the CSI reply scanners.
zep_add_fuzzer(forensics_reply_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/forensics_reply_fuzz.cc
               LIBS zep_messages_forensics)
