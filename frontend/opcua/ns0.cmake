# Namespace 0: gen_ns0.py turns the standard NodeSet2 XML (npm package node-opcua-nodesets,
# pinned in nodesets/package-lock.json) into constant tables at build time; t35_ua_ns0 holds
# them with their lookups.
set(T35_NS0_XML
    ${CMAKE_CURRENT_SOURCE_DIR}/nodesets/node_modules/node-opcua-nodesets/nodesets/Opc.Ua.NodeSet2.xml)
if(NOT EXISTS ${T35_NS0_XML})
  message(FATAL_ERROR "The OPC UA namespace-0 XML is missing (${T35_NS0_XML}); "
                      "run scripts/install-deps.sh to install it.")
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(T35_NS0_TABLE ${CMAKE_CURRENT_BINARY_DIR}/ns0_table.cpp)
add_custom_command(
  OUTPUT ${T35_NS0_TABLE}
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/gen_ns0.py ${T35_NS0_XML} ${T35_NS0_TABLE}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/gen_ns0.py ${T35_NS0_XML}
  COMMENT "Generating the namespace-0 tables from Opc.Ua.NodeSet2.xml"
  VERBATIM)
add_library(t35_ua_ns0 STATIC ns0.cpp ${T35_NS0_TABLE})
target_include_directories(t35_ua_ns0 PUBLIC ${PROJECT_SOURCE_DIR})

t35_add_test(ns0_tests ns0_test.cpp)
target_link_libraries(ns0_tests PRIVATE t35_ua_ns0)
add_test(NAME ns0_generator_tests
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/gen_ns0_test.py)
set_tests_properties(ns0_generator_tests PROPERTIES TIMEOUT 300)
