t35_add_fuzzer(fuzz_db_exchange ${CMAKE_CURRENT_SOURCE_DIR}/db_exchange.cc LIBS t35_engine)
