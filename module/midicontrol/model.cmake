# The mappings table model (Qt) the controller owns and the dialog shows.
stagelink_add_component(stagelink_midicontrol_model QT
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/MidiControlMappingsTableModel.cpp
    DEPS stagelink_mappings)

# The MIDI control dialog (Qt, with JUCE's file chooser inside it) and its two docks.
stagelink_add_component(stagelink_midicontrol_dialog QT
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlActiveContextDock.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlDialog.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlLastTouchedHelperDialog.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlMappingsItemDelegate.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlMonitorText.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlTargetLists.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlTargetPickers.cpp
    DEPS stagelink_midicontrol stagelink_midicontrol_model stagelink_saferead OBS::libobs OBS::obs-frontend-api)
