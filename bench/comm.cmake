# Throughput of the serial port layer against a bare read/write loop on pseudo-terminal pairs.
add_executable(comm_throughput ${CMAKE_CURRENT_SOURCE_DIR}/comm_throughput.cpp)
target_link_libraries(comm_throughput PRIVATE quendal_serial util)
