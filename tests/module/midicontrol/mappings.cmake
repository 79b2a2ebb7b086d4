stagelink_add_test(midicontrol_mapping_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlValidationTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlTargetTokensTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiControlMappingJsonTest.cpp
    LIBS stagelink_mappings
    TIMEOUT 60)
