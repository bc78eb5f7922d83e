# Renders every look control in each of its states into one PNG for a person to look at.
add_executable(bench_gallery ${CMAKE_CURRENT_SOURCE_DIR}/gallery.cpp)
target_link_libraries(bench_gallery PRIVATE quendal_controls)
