# What the tests of the controller on a headless libobs link and are told
# (its last part is DEFINITIONS, so a test can add definitions after it).
set(midicontrol_on_obs
    LIBS stagelink_midicontrol stagelink_midicontrol_dialog stagelink_obs_harness stagelink_virtual_midi ${STAGELINK_QT_TEST_LIB}
    DEPENDS stagelink_settings_test_module stagelink_test_plugins
    DEFINITIONS STAGELINK_SETTINGS_TEST_MODULE="$<TARGET_FILE:stagelink_settings_test_module>"
        STAGELINK_TEST_PLUGINS_DIR="${STAGELINK_TEST_PLUGINS_DIR}")

# The controller, its actions, feedback and the OBS filter tracker on a
# headless libobs, with MIDI through the virtual ports.
stagelink_add_test(midicontrol_controller_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlTestMain.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlTestObs.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlDispatchTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlMatchIndexTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlObsActionsTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlParameterTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlFeedbackTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlMappingsModelTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlDialogTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlTargetPickersTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlLastTouchedDockTest.cpp
    ${midicontrol_on_obs}
    XVFB TIMEOUT 300)

# The same controller on a real hosted plug-in: the gain test plug-in in the
# single host's processor, its editor driven by X pointer events (XTest).
if(STAGELINK_BUILD_KEVA)
    stagelink_add_test(midicontrol_hosted_plugin_tests
        SOURCES
            ${CMAKE_CURRENT_LIST_DIR}/MidiControlTestMain.cpp
            ${CMAKE_CURRENT_LIST_DIR}/MidiControlTestObs.cpp
            ${CMAKE_CURRENT_LIST_DIR}/MidiControlHostedPluginTest.cpp
            ${CMAKE_SOURCE_DIR}/tests/support/QuietXErrors.cpp
        LIBS stagelink_midicontrol stagelink_singlehost stagelink_obs_harness stagelink_virtual_midi X11 Xtst
        DEFINITIONS STAGELINK_SETTINGS_TEST_MODULE="$<TARGET_FILE:stagelink_settings_test_module>"
            STAGELINK_SCANNER="$<TARGET_FILE:mirovane-stagelink_scanner>"
            STAGELINK_TEST_PLUGINS_DIR="${STAGELINK_TEST_PLUGINS_DIR}" KEVA_VST3_BINARY="$<TARGET_FILE:KEVA_VST3>"
        DEPENDS stagelink_settings_test_module stagelink_test_plugins KEVA_VST3
        XVFB TIMEOUT 300)
endif()

# The dialog and the docks on a display with a window manager, as a user sees
# them (screenshots in <build>/artefacts/midicontrol).
stagelink_add_test(midicontrol_layout_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlTestMain.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlTestObs.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlLayoutTest.cpp
    ${midicontrol_on_obs}
        STAGELINK_LAYOUT_ARTEFACTS="${CMAKE_BINARY_DIR}/artefacts/midicontrol"
    ENV STAGELINK_WM=1
    XVFB TIMEOUT 300)
