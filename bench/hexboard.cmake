# Costs of the hex board: appending, rendering, and CPU time per MB with a paint per frame.
add_executable(bench_hexboard ${CMAKE_CURRENT_SOURCE_DIR}/hexboard_board.cpp)
target_link_libraries(bench_hexboard PRIVATE quendal_hexboard)
