# The real tolvane35 process under OPC UA load from the product's own OPC UA client over TCP
# (reads, subscriptions, memory per item). It starts the server built in this tree unless given
# --server PATH.
t35_add_bench(bench_ua_load ${CMAKE_CURRENT_SOURCE_DIR}/ua_load.cpp
              ${CMAKE_CURRENT_SOURCE_DIR}/request_floor.cpp
              LIBS t35_ua_client t35_ua_codec)
target_compile_definitions(bench_ua_load PRIVATE T35_TOLVANE35_PATH="$<TARGET_FILE:tolvane35>")
add_dependencies(bench_ua_load tolvane35)
# A check that the benchmark still runs end to end, with tiny sizes: its figures mean nothing.
add_test(NAME bench_ua_load_smoke COMMAND bench_ua_load --smoke)
set_tests_properties(bench_ua_load_smoke PROPERTIES LABELS "bench_smoke" TIMEOUT 120)
