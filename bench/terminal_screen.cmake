# Cost per byte of the terminal pane's screen taking received bytes (no widget, no painting).
add_executable(bench_terminal_screen ${CMAKE_CURRENT_SOURCE_DIR}/terminal_screen.cpp)
target_link_libraries(bench_terminal_screen PRIVATE quendal_terminal)
