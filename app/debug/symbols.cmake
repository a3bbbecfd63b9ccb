# The symbol side: SDCC's debug file, the source map run control reads, expressions over the
# target's memory and their values as text.
add_library(kfp_debug_symbols STATIC
  ${CMAKE_CURRENT_LIST_DIR}/cdb_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/symbols.cpp
  ${CMAKE_CURRENT_LIST_DIR}/expression.cpp
  ${CMAKE_CURRENT_LIST_DIR}/value_format.cpp)
target_include_directories(kfp_debug_symbols PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kfp_debug_symbols PUBLIC kfp_debugcore)
kfp_warnings(kfp_debug_symbols)
# The .cdb fuzzer needs coverage feedback from the reader itself.
if(KFP_FUZZ)
  target_compile_options(kfp_debug_symbols PRIVATE -fsanitize=fuzzer-no-link)
endif()
