# Start-up time of the real program to its first mapped window on a virtual X display.
add_executable(bench_startup_time ${CMAKE_CURRENT_SOURCE_DIR}/startup_time.cpp)
target_link_libraries(bench_startup_time PRIVATE xcb xcb-damage)
target_compile_definitions(bench_startup_time PRIVATE QUENDAL_BINARY="$<TARGET_FILE:quendal>")
add_dependencies(bench_startup_time quendal)
