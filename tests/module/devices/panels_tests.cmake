# The device settings panels under Xvfb; screenshots land in the build folder.
# Label asan: STAGELINK_ASAN=1 scripts/test also runs it under AddressSanitizer
# (a "Reset" answered after its panel is gone, dialogs deleted with their owner).
stagelink_add_test(device_panels_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/RoutingTableTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/AudioSettingsPanelTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiSettingsPanelTest.cpp
        ${CMAKE_SOURCE_DIR}/tests/support/QuietXErrors.cpp
    LIBS stagelink_device_panels stagelink_test_support stagelink_virtual_midi X11
    DEFINITIONS STAGELINK_PANEL_ARTEFACTS="${CMAKE_BINARY_DIR}/artefacts/device-panels"
    LABELS asan
    ENV ASAN_OPTIONS=detect_leaks=0:halt_on_error=1
    XVFB SERIAL TIMEOUT 180)
