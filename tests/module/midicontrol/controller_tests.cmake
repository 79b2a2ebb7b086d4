# The controller, its actions, feedback and the OBS filter tracker on a
# headless libobs, with MIDI through the virtual ports.
stagelink_add_test(midicontrol_controller_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlTestMain.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlTestObs.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlDispatchTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlObsActionsTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlParameterTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlFeedbackTest.cpp
    LIBS stagelink_midicontrol stagelink_obs_harness stagelink_virtual_midi
    DEFINITIONS STAGELINK_SETTINGS_TEST_MODULE="$<TARGET_FILE:stagelink_settings_test_module>"
    DEPENDS stagelink_settings_test_module
    XVFB TIMEOUT 300)
