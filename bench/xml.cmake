# The XML reader on a 1 MB reply, against a full parse by pugixml.
find_package(pugixml REQUIRED)
zep_add_bench(xml_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/xml_bench.cc LIBS zep_xml pugixml::pugixml)
