t35_add_fuzzer(fuzz_alarm_message ${CMAKE_CURRENT_SOURCE_DIR}/alarm_message.cc LIBS t35_engine)
