# MIDI queues: lock-free and JUCE core/audio-basics only, so the real-time-only
# (sanitizer) build carries them and their tests.
add_library(stagelink_midiqueue STATIC
    ${CMAKE_CURRENT_LIST_DIR}/MidiMessageQueue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MidiOutputQueue.cpp)
target_include_directories(stagelink_midiqueue PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(stagelink_midiqueue PUBLIC stagelink_juce)

# The MIDI server and its clients need JUCE's MIDI devices.
if(NOT STAGELINK_RT_ONLY)
    add_library(stagelink_midi STATIC
        ${CMAKE_CURRENT_LIST_DIR}/MidiClient.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiServer.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiSystemDeviceIo.cpp)
    target_include_directories(stagelink_midi PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(stagelink_midi PUBLIC
        stagelink_midiqueue stagelink_midistate $<TARGET_NAME_IF_EXISTS:stagelink_rt>
        stagelink_log stagelink_juce)
endif()

if(TARGET stagelink_lib)
    target_link_libraries(stagelink_lib PUBLIC stagelink_midiqueue stagelink_midi)
endif()
