# The virtual programmer's state file, with only the chip it fills compiled in.
kfp_fuzzer(state_file_fuzzer
  SOURCES sim/state_file_fuzzer.cpp ${PROJECT_SOURCE_DIR}/sim/state_file.cpp
          ${PROJECT_SOURCE_DIR}/sim/chip.cpp ${PROJECT_SOURCE_DIR}/sim/chip_model.cpp)
target_include_directories(state_file_fuzzer PRIVATE ${PROJECT_SOURCE_DIR})
