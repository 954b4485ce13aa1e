t35_add_fuzzer(fuzz_block_plan ${CMAKE_CURRENT_SOURCE_DIR}/block_plan.cc LIBS t35_snp)
