t35_add_bench(bench_address_space ${CMAKE_CURRENT_SOURCE_DIR}/address_space.cpp LIBS t35_toolkit_space)
