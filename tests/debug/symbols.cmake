# The symbol side of the debugger: the .cdb reader, the source map, expressions and values. The
# example program's tests skip when SDCC did not build it.
kfp_gtest(debug_symbols_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cdb_file_test.cpp ${CMAKE_CURRENT_LIST_DIR}/symbols_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/expression_test.cpp
          ${PROJECT_SOURCE_DIR}/tests/i8051/s51_runner.cpp
  LIBS kfp_debug_symbols)
target_compile_definitions(debug_symbols_test PRIVATE
  KFP_DEBUG_EXAMPLE_SOURCES="${PROJECT_SOURCE_DIR}/examples/debug")
if(KFP_DEBUG_EXAMPLE_DIR)
  target_compile_definitions(debug_symbols_test PRIVATE KFP_DEBUG_EXAMPLE_DIR="${KFP_DEBUG_EXAMPLE_DIR}")
  add_dependencies(debug_symbols_test debug_example)
endif()
