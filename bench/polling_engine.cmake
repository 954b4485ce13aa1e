t35_add_bench(bench_polling_engine ${CMAKE_CURRENT_SOURCE_DIR}/polling_engine.cpp LIBS t35_snp t35_plcsim)
