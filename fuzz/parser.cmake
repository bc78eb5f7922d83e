# The send-text parser under libFuzzer, with address and undefined-behaviour checks. The
# parser's source is compiled into the target so that its branches are instrumented too.
add_executable(fuzz_send_text
    ${CMAKE_CURRENT_SOURCE_DIR}/send_text_fuzz.cpp
    ${PROJECT_SOURCE_DIR}/src/sending/SendText.cpp)
target_include_directories(fuzz_send_text PRIVATE ${PROJECT_SOURCE_DIR}/src/sending)
target_compile_options(fuzz_send_text PRIVATE
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
target_link_options(fuzz_send_text PRIVATE -fsanitize=fuzzer,address,undefined)
set_target_properties(fuzz_send_text PROPERTIES AUTOMOC OFF)
