t35_add_fuzzer(fuzz_text_recordset ${CMAKE_CURRENT_SOURCE_DIR}/text_recordset.cc LIBS t35_config)
