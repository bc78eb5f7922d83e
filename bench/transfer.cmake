# A raw file send flat out through the whole window into a pseudo-terminal, against a bare
# write() loop of the same file into the same kind of pair.
add_executable(bench_transfer_send ${CMAKE_CURRENT_SOURCE_DIR}/transfer_send.cpp)
target_link_libraries(bench_transfer_send PRIVATE quendal_app quendal_transfer util)
