# The whole main window receiving through a pseudo-terminal fed by a child process: achieved rate,
# CPU per MB and share of a core for text and random bytes at fixed rates and as fast as it goes.
add_executable(bench_window_receive ${CMAKE_CURRENT_SOURCE_DIR}/window_receive.cpp)
target_link_libraries(bench_window_receive PRIVATE quendal_app quendal_capture util)
# The remote runs (--remote) start the real ser2net through the tests' helper, built in here so
# that the benchmarks build without the tests.
target_sources(bench_window_receive PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/Ser2net.cpp)
target_include_directories(bench_window_receive PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
