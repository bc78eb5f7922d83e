# A raw file send flat out through the whole window into a pseudo-terminal, against a bare
# write() loop of the same file into the same kind of pair.
add_executable(bench_transfer_send ${CMAKE_CURRENT_SOURCE_DIR}/transfer_send.cpp)
target_link_libraries(bench_transfer_send PRIVATE quendal_app quendal_transfer util)
# YMODEM and ZMODEM through the port against lrzsz on the far side, run after run, optionally
# beside a CPU load: how many runs stalled. The far side and the fixture come from the tests'
# support, built in here so that the benchmarks build without the tests.
add_executable(bench_transfer_lockstep ${CMAKE_CURRENT_SOURCE_DIR}/transfer_lockstep.cpp
    ${PROJECT_SOURCE_DIR}/tests/transfer/TransferSupport.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/PtyPair.cpp)
target_include_directories(bench_transfer_lockstep PRIVATE ${PROJECT_SOURCE_DIR}/tests/transfer
    ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(bench_transfer_lockstep PRIVATE quendal_transfer util)
