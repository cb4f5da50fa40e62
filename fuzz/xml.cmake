# Fuzz targets of the XML reader: the element family (with the result
# convention and parameter entries) and the token family.
zep_add_fuzzer(xml_element_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/xml_element_fuzz.cc LIBS zep_xml)
zep_add_fuzzer(xml_token_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/xml_token_fuzz.cc LIBS zep_xml)
