# The terminal pane and the status lights, without a serial port behind them.
quendal_add_test(comm_display_tests
    SOURCES
        ${CMAKE_CURRENT_SOURCE_DIR}/display/TerminalScreenTest.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/display/TerminalWidgetTest.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/display/StatusLightTimingTest.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/display/StatusLightControllerTest.cpp
    LIBS quendal_comm)
