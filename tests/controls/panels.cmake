# The panel family: palette, box, caption box, flat strip, colour panel and the alignment of
# child controls inside panels.
quendal_add_test(controls_panels_test
    SOURCES
        ${CMAKE_CURRENT_SOURCE_DIR}/panels/PaletteTest.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/panels/BoxTest.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/panels/ColorPanelTest.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/panels/PanelAlignTest.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/panels/PanelPixels.h
    LIBS quendal_controls
    LABELS controls)
