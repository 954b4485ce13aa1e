t35_add_fuzzer(fuzz_item_id ${CMAKE_CURRENT_SOURCE_DIR}/item_id.cc LIBS t35_toolkit_space)
