# MIDI control mapping records, validation, target tokens and their JSON
# forms: juce_core only.
add_library(stagelink_mappings STATIC
    ${CMAKE_CURRENT_LIST_DIR}/MidiControlMapping.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MidiControlTargetTokens.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MidiControlValidation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MidiControlMappingJson.cpp)
target_include_directories(stagelink_mappings PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(stagelink_mappings PUBLIC stagelink_juce stagelink_saferead)
if(TARGET stagelink_lib)
    target_link_libraries(stagelink_lib PUBLIC stagelink_mappings)
endif()
