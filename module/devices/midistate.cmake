# The MIDI device selection record: juce_core only, so the real-time-only
# build has it too.
stagelink_add_component(stagelink_midistate REALTIME
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/MidiClientState.cpp
    DEPS stagelink_juce stagelink_saferead)
