# The window's widgets on the offscreen platform: the hex view's repaint and scroll, the main
# window's start-up.
if(TARGET kfp_ui_hex)
  add_executable(hex_view_bench ${CMAKE_CURRENT_LIST_DIR}/hex_view_bench.cpp)
  target_link_libraries(hex_view_bench PRIVATE kfp_ui_hex benchmark::benchmark)
  kfp_warnings(hex_view_bench)
endif()

# Start-up of the main window against an empty window.
if(TARGET kfp_ui_window)
  add_executable(window_start_bench ${CMAKE_CURRENT_LIST_DIR}/window_start_bench.cpp)
  target_link_libraries(window_start_bench PRIVATE kfp_ui_window kfp_hid benchmark::benchmark)
  target_compile_definitions(window_start_bench PRIVATE
    KFP_UI_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KFP_UI_SHIPPED_DIR="${KFP_ENGINE_SHIPPED_DIR}")
  kfp_warnings(window_start_bench)
endif()
