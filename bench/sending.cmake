# Timing of the send-text parser; prints nanoseconds per input character.
add_executable(bench_sending_parse ${CMAKE_CURRENT_SOURCE_DIR}/sending_parse.cpp)
target_link_libraries(bench_sending_parse PRIVATE quendal_sending)
set_target_properties(bench_sending_parse PROPERTIES AUTOMOC OFF)
