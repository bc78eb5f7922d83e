# A large paste into the send box and the board's find field: how long the window is held up and
# how much memory it takes, from the process's own clipboard or from another program's.
add_executable(bench_paste ${CMAKE_CURRENT_SOURCE_DIR}/paste.cpp)
target_link_libraries(bench_paste PRIVATE quendal_app)
