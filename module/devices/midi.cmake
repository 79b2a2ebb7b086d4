# MIDI queues: lock-free and JUCE core/audio-basics only, so the real-time-only
# (sanitizer) build carries them and their tests.
stagelink_add_component(stagelink_midiqueue REALTIME
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/MidiMessageQueue.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiOutputQueue.cpp
    DEPS stagelink_juce)

# The MIDI server and its clients need JUCE's MIDI devices.
stagelink_add_component(stagelink_midi
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/MidiClient.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiServer.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiSystemDeviceIo.cpp
    DEPS stagelink_midiqueue stagelink_midistate stagelink_rt stagelink_log stagelink_juce)
