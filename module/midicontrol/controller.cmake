# The MIDI control engine on OBS: the controller, its actions and feedback,
# and the OBS filter tracker (libobs, the front end API and the MIDI server).
if(TARGET stagelink_lib)
    target_sources(stagelink_lib PRIVATE
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlController.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlDispatch.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlFeedback.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlFrontend.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlObsActions.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlParameterActions.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ObsFilterLastTouchedTracker.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ObsFilterProperty.cpp)
endif()
