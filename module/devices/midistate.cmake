# The MIDI device selection record: juce_core only, so the real-time-only
# build has it too.
add_library(stagelink_midistate STATIC ${CMAKE_CURRENT_LIST_DIR}/MidiClientState.cpp)
target_include_directories(stagelink_midistate PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(stagelink_midistate PUBLIC stagelink_juce stagelink_saferead)
if(TARGET stagelink_lib)
    target_link_libraries(stagelink_lib PUBLIC stagelink_midistate)
endif()
