# The port against loopback remote servers that misbehave (floods, a server that stops reading,
# endless renegotiation, silence, late answers, a held line), and against a local device whose
# modem-status request hangs: the window's longest stall and the peak memory for each, one case
# per child process. The servers, the pseudo-terminal and the fake line device come from the
# tests' support, built in here so that the benchmarks build without the tests.
add_executable(bench_hostile_servers ${CMAKE_CURRENT_SOURCE_DIR}/hostile_servers.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/HostileRfc2217Server.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/PtyPair.cpp)
target_include_directories(bench_hostile_servers PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(bench_hostile_servers PRIVATE quendal_serial Qt6::Widgets util)
