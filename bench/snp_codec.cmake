t35_add_bench(bench_snp_codec ${CMAKE_CURRENT_SOURCE_DIR}/snp_codec.cpp LIBS t35_snp)
