# The target side of the debugger against the virtual programmer.
kfp_gtest(debug_session_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_test.cpp ${CMAKE_CURRENT_LIST_DIR}/run_control_test.cpp
  LIBS kfp_debug_target kfp_hid_testing)
