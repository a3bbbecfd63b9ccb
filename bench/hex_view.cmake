# Repaint and scroll of the hex view on the offscreen platform.
if(TARGET kfp_ui_hex)
  add_executable(hex_view_bench ${CMAKE_CURRENT_LIST_DIR}/hex_view_bench.cpp)
  target_link_libraries(hex_view_bench PRIVATE kfp_ui_hex benchmark::benchmark)
  kfp_warnings(hex_view_bench)
endif()
