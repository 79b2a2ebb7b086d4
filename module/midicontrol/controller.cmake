# The MIDI control engine on OBS: the controller, its actions and feedback,
# and the OBS filter tracker (libobs, the front end API and the MIDI server).
stagelink_add_component(stagelink_midicontrol
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlController.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlDispatch.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlFeedback.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlFrontend.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlMatchIndex.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlObsActions.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlParameterActions.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ObsFilterLastTouchedTracker.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ObsFilterProperty.cpp
    DEPS stagelink_core stagelink_settings stagelink_midi stagelink_mappings stagelink_midicontrol_model stagelink_tracker
        OBS::libobs OBS::obs-frontend-api)
