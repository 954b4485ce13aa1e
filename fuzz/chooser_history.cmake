# The chooser's logic has no Qt, so it builds here even with the chooser itself switched off.
t35_add_fuzzer(fuzz_chooser_history ${CMAKE_CURRENT_SOURCE_DIR}/chooser_history.cc
  ${PROJECT_SOURCE_DIR}/chooser/chooser_logic.cpp ${PROJECT_SOURCE_DIR}/chooser/chooser_store.cpp
  LIBS t35_platform)
