# The whole main window receiving through a pseudo-terminal fed by a child process: achieved rate,
# CPU per MB and share of a core for text and random bytes at fixed rates and as fast as it goes.
add_executable(bench_window_receive ${CMAKE_CURRENT_SOURCE_DIR}/window_receive.cpp)
target_link_libraries(bench_window_receive PRIVATE quendal_app util)
# The remote runs start the real ser2net through the tests' helper.
if(TARGET quendal_testsupport)
    target_link_libraries(bench_window_receive PRIVATE quendal_testsupport)
endif()
