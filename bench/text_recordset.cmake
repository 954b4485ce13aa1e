t35_add_bench(bench_text_recordset ${CMAKE_CURRENT_SOURCE_DIR}/text_recordset.cpp LIBS t35_config)
