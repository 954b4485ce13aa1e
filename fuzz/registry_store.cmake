t35_add_fuzzer(fuzz_registry_store ${CMAKE_CURRENT_SOURCE_DIR}/registry_store.cc LIBS t35_platform)
