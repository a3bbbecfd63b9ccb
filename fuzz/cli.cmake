# kfp-cli's argument parser (its source compiled in: the tool is an executable).
kfp_fuzzer(cli_arguments_fuzzer
  SOURCES cli/arguments_fuzzer.cpp ${PROJECT_SOURCE_DIR}/app/cli/arguments.cpp)
target_include_directories(cli_arguments_fuzzer PRIVATE ${PROJECT_SOURCE_DIR})
