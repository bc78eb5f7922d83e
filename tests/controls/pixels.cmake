# Off-screen drawing at the screen's pixel density: the tile cache of cell-drawing widgets.
quendal_add_test(controls_pixels_test
    SOURCES
        ${CMAKE_CURRENT_SOURCE_DIR}/pixels/DeviceTilesTest.cpp
    LIBS quendal_controls
    LABELS controls)
