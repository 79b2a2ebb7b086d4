if(NOT STAGELINK_RT_ONLY)
    # The controller, its actions, feedback and the OBS filter tracker on a
    # headless libobs, with MIDI through the virtual ports.
    stagelink_add_test(test_midicontrol_controller
        SOURCES
            ${CMAKE_CURRENT_LIST_DIR}/MidiControlTestMain.cpp
            ${CMAKE_CURRENT_LIST_DIR}/MidiControlTestObs.cpp
            ${CMAKE_CURRENT_LIST_DIR}/MidiControlDispatchTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/MidiControlObsActionsTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/MidiControlParameterTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/MidiControlFeedbackTest.cpp
            ${CMAKE_SOURCE_DIR}/tests/module/devices/VirtualMidiDevices.cpp
        LIBS stagelink_lib stagelink_obs_harness
        XVFB TIMEOUT 300)
    if(TARGET test_midicontrol_controller)
        target_compile_definitions(test_midicontrol_controller PRIVATE
            STAGELINK_SETTINGS_TEST_MODULE="$<TARGET_FILE:stagelink_settings_test_module>")
        add_dependencies(test_midicontrol_controller stagelink_settings_test_module)
    endif()
endif()
