t35_add_fuzzer(fuzz_snp_reply ${CMAKE_CURRENT_SOURCE_DIR}/snp_reply.cc LIBS t35_snp)
