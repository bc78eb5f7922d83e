# The serial port layer: line settings, port map, diagnostic log, and the port itself on
# pseudo-terminal pairs. The hostile remote servers live with the test support, as the hostile
# server probe in bench/ builds them too; their own test runs here.
quendal_add_test(comm_port_tests
    SOURCES
        ${CMAKE_CURRENT_SOURCE_DIR}/port/LineSettingsTest.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/port/PortMapTest.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/port/PortEntryTest.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/port/DeviceHolderTest.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/port/PortReturnTest.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/port/Rfc2217Test.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/port/ScriptedRfc2217Server.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/port/DiagnosticLogTest.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/port/PortTestSupport.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/port/ComPortOpenTest.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/port/ComPortDataTest.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/port/ComPortLineTest.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/port/ComPortRemoteTest.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/port/ComPortHostileTest.cpp
        ${PROJECT_SOURCE_DIR}/tests/support/HostileRfc2217Server.cpp
        ${PROJECT_SOURCE_DIR}/tests/support/HostileRfc2217ServerTest.cpp
    LIBS quendal_comm Qt6::Test
    LABELS comm)
