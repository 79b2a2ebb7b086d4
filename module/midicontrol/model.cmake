# The mappings table model (Qt) the controller owns and the dialog shows.
stagelink_add_component(stagelink_midicontrol_model QT
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/MidiControlMappingsTableModel.cpp
    DEPS stagelink_mappings)
