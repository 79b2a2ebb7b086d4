# MIDI control mapping records, validation, target tokens and their JSON
# forms: juce_core only.
stagelink_add_component(stagelink_mappings REALTIME
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlMapping.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlTargetTokens.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlValidation.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlMappingJson.cpp
    DEPS stagelink_juce stagelink_saferead)
