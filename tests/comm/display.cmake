# The terminal pane and the status lights, without a serial port behind them.
quendal_add_test(comm_display_tests
    SOURCES
        ${CMAKE_CURRENT_SOURCE_DIR}/display/TerminalScreenTest.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/display/TerminalScreenStreamTest.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/display/TerminalWidgetTest.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/display/StatusLightTimingTest.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/display/StatusLightControllerTest.cpp
    LIBS quendal_comm)

# The terminal pane and the status lights connected to a port on a pseudo-terminal pair.
if(EXISTS ${PROJECT_SOURCE_DIR}/src/comm/ComPort.cpp)
    quendal_add_test(comm_display_port_tests
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/display/DisplayPortTest.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/port/PortTestSupport.cpp
        LIBS quendal_comm)
endif()
