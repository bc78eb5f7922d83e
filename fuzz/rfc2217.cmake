# The remote port session and the port entry parser under libFuzzer: server streams cut where
# the input says, compared with the same stream fed at once, and arbitrary port entries and
# lists. The sources are compiled into the target so that their branches are instrumented too;
# the entry parser and the port list need the toolkit's core library.
add_executable(fuzz_rfc2217
    ${CMAKE_CURRENT_SOURCE_DIR}/rfc2217_fuzz.cpp
    ${PROJECT_SOURCE_DIR}/src/serial/Rfc2217.cpp
    ${PROJECT_SOURCE_DIR}/src/serial/PortEntry.cpp
    ${PROJECT_SOURCE_DIR}/src/serial/PortMap.cpp)
target_include_directories(fuzz_rfc2217 PRIVATE ${PROJECT_SOURCE_DIR}/src/serial)
target_link_libraries(fuzz_rfc2217 PRIVATE Qt6::Core)
target_compile_options(fuzz_rfc2217 PRIVATE
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
target_link_options(fuzz_rfc2217 PRIVATE -fsanitize=fuzzer,address,undefined)
set_target_properties(fuzz_rfc2217 PROPERTIES AUTOMOC OFF)
