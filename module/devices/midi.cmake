# MIDI queues: lock-free and JUCE core/audio-basics only, so the real-time-only
# (sanitizer) build carries them and their tests.
add_library(stagelink_midiqueue STATIC
    ${CMAKE_CURRENT_LIST_DIR}/MidiMessageQueue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MidiOutputQueue.cpp)
target_include_directories(stagelink_midiqueue PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(stagelink_midiqueue PUBLIC stagelink_juce)

if(TARGET stagelink_lib)
    target_link_libraries(stagelink_lib PUBLIC stagelink_midiqueue)
endif()
