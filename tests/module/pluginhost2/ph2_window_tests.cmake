# The graph host's canvas measures (no display needed).
stagelink_add_test(ph2_canvas_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/CanvasGeometryTest.cpp
    LIBS stagelink_ph2_views
    TIMEOUT 60)

# The graph host's windows under Xvfb.
stagelink_add_test(ph2_window_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/WindowTestMain.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PluginWindowTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MainHostWindowTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GraphEditorPanelTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/IoConfigurationWindowTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/DeviceIo2EditorTest.cpp
        ${CMAKE_SOURCE_DIR}/tests/support/QuietXErrors.cpp
    LIBS stagelink_ph2_window stagelink_midi stagelink_test_support X11
    XVFB TIMEOUT 120)

# Several KEVA editors in one process, as the module hosts them (screenshots
# in <build>/artefacts/keva-editors).
if(STAGELINK_BUILD_KEVA)
    stagelink_add_test(keva_editors_lifetime_tests
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/KevaEditorsLifetimeTest.cpp ${CMAKE_SOURCE_DIR}/tests/support/TestDesktop.cpp
        LIBS stagelink_ph2_window stagelink_singlehost stagelink_test_support X11
        DEFINITIONS KEVA_VST3_BINARY="$<TARGET_FILE:KEVA_VST3>" STAGELINK_ARTEFACTS="${CMAKE_BINARY_DIR}/artefacts/keva-editors"
        DEPENDS KEVA_VST3
        ENV STAGELINK_WM=1
        XVFB TIMEOUT 180)
endif()

# The graph host's window framed by a window manager and driven with real
# pointer events (xdotool); its screenshots go to artefacts/windows. The KEVA
# case is skipped in a build without KEVA.
set(ph2_screen_keva KEVA_VST3_BINARY="")
set(ph2_screen_keva_deps)
if(STAGELINK_BUILD_KEVA)
    set(ph2_screen_keva KEVA_VST3_BINARY="$<TARGET_FILE:KEVA_VST3>")
    set(ph2_screen_keva_deps DEPENDS KEVA_VST3)
endif()
stagelink_add_test(ph2_graph_screen_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/WindowTestMain.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GraphWindowScreenTest.cpp
        ${CMAKE_SOURCE_DIR}/tests/support/QuietXErrors.cpp
    LIBS stagelink_ph2_window stagelink_midi stagelink_test_support X11
    DEFINITIONS STAGELINK_WINDOW_ARTEFACTS="${CMAKE_BINARY_DIR}/artefacts/windows" ${ph2_screen_keva}
    ${ph2_screen_keva_deps}
    ENV STAGELINK_WM=1
    XVFB TIMEOUT 120)
