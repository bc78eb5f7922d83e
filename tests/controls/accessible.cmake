# What assistive technologies see of the look controls' items.
quendal_add_test(controls_accessible_test
    SOURCES
        ${CMAKE_CURRENT_SOURCE_DIR}/accessible/CheckableItemAccessibleTest.cpp
    LIBS quendal_controls Qt6::Test
    LABELS controls)
