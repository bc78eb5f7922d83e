# Cost of the capture writer under a flood; prints the writer's CPU seconds per megabyte.
add_executable(bench_capture_write ${CMAKE_CURRENT_SOURCE_DIR}/capture_write.cpp)
target_link_libraries(bench_capture_write PRIVATE quendal_capture)
set_target_properties(bench_capture_write PROPERTIES AUTOMOC OFF)
