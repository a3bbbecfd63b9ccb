# kfp-debug --dap driven over pipes by a scripted client (needs the program and the example).
find_package(nlohmann_json 3 REQUIRED)
kfp_gtest(debug_dap_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dap_test.cpp ${CMAKE_CURRENT_LIST_DIR}/dap_flash_test.cpp
  LIBS nlohmann_json::nlohmann_json kfp_debug_target)
add_dependencies(debug_dap_test kfp-debug kfp-cli)
target_compile_definitions(debug_dap_test PRIVATE
  KFP_DEBUG_BINARY="$<TARGET_FILE:kfp-debug>"
  KFP_CLI_BINARY="$<TARGET_FILE:kfp-cli>"
  KFP_DEBUG_EXAMPLE_SOURCES="${PROJECT_SOURCE_DIR}/examples/debug")
if(KFP_DEBUG_EXAMPLE_DIR)
  target_compile_definitions(debug_dap_test PRIVATE KFP_DEBUG_EXAMPLE_DIR="${KFP_DEBUG_EXAMPLE_DIR}")
  add_dependencies(debug_dap_test debug_example)
endif()
