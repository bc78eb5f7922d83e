# The gradient family: colour sets, the shared gradient drawing, the gradient button and the
# gradient speed button.
find_package(Qt6 REQUIRED COMPONENTS Test)
quendal_add_test(controls_gradient_test
    SOURCES
        ${CMAKE_CURRENT_SOURCE_DIR}/gradient/GradiPaintTest.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/gradient/GradiColorsTest.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/gradient/GradiButtonPaintTest.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/gradient/GradiButtonBehaviourTest.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/gradient/GradiSpeedButtonTest.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/gradient/GradiPixels.h
    LIBS quendal_controls Qt6::Test
    LABELS controls)

# The gradient faces and captions drawn on screens of several pixel densities.
quendal_add_test(controls_gradient_scale_test SCALED
    SOURCES
        ${CMAKE_CURRENT_SOURCE_DIR}/gradient/GradiScaleTest.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/gradient/GradiPixels.h
    LIBS quendal_controls
    LABELS controls)
