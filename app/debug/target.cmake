# The target side: a session over hidlink's debugging exports, run control and the call stack.
add_library(kfp_debug_target STATIC
  ${CMAKE_CURRENT_LIST_DIR}/session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_control.cpp)
target_include_directories(kfp_debug_target PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kfp_debug_target PUBLIC hidlink kfp_debugcore PRIVATE kfp_data)
kfp_warnings(kfp_debug_target)
