# The device settings panels under Xvfb; screenshots land in the build folder.
stagelink_add_test(device_panels_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/RoutingTableTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/AudioSettingsPanelTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiSettingsPanelTest.cpp
        ${CMAKE_SOURCE_DIR}/tests/support/QuietXErrors.cpp
    LIBS stagelink_device_panels stagelink_test_support stagelink_virtual_midi X11
    DEFINITIONS STAGELINK_PANEL_ARTEFACTS="${CMAKE_BINARY_DIR}/artefacts/device-panels"
    XVFB SERIAL TIMEOUT 180)
