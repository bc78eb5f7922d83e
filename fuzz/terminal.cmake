# The terminal's screen model under libFuzzer: arbitrary received bytes mixed with arbitrary
# resizes, erases and text reads. The model's source is compiled into the target so that its
# branches are instrumented too; it needs nothing but the standard library.
add_executable(fuzz_terminal
    ${CMAKE_CURRENT_SOURCE_DIR}/terminal_fuzz.cpp
    ${PROJECT_SOURCE_DIR}/src/terminal/TerminalScreen.cpp)
target_include_directories(fuzz_terminal PRIVATE ${PROJECT_SOURCE_DIR}/src/terminal)
target_compile_options(fuzz_terminal PRIVATE
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
target_link_options(fuzz_terminal PRIVATE -fsanitize=fuzzer,address,undefined)
set_target_properties(fuzz_terminal PROPERTIES AUTOMOC OFF)
