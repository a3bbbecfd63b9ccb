# The target side of the debugger against the virtual programmer.
kfp_gtest(debug_session_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_test.cpp ${CMAKE_CURRENT_LIST_DIR}/run_control_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/flash_test.cpp
  LIBS kfp_debug_target kfp_hid_testing)

# The command line on the example program, with s51 as the oracle for every printed value.
kfp_gtest(debug_end_to_end_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/end_to_end_test.cpp ${PROJECT_SOURCE_DIR}/tests/i8051/s51_runner.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cli_flash_test.cpp ${CMAKE_CURRENT_LIST_DIR}/target_commands_test.cpp
  LIBS kfp_debug_cli)
target_compile_definitions(debug_end_to_end_test PRIVATE
  KFP_DEBUG_EXAMPLE_SOURCES="${PROJECT_SOURCE_DIR}/examples/debug"
  KFP_DEBUG_BINARY="$<TARGET_FILE:kfp-debug>")
add_dependencies(debug_end_to_end_test kfp-debug)
if(KFP_DEBUG_EXAMPLE_DIR)
  target_compile_definitions(debug_end_to_end_test PRIVATE KFP_DEBUG_EXAMPLE_DIR="${KFP_DEBUG_EXAMPLE_DIR}")
  add_dependencies(debug_end_to_end_test debug_example)
endif()
