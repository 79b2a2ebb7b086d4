stagelink_add_test(MidiClientStateTest
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/MidiClientStateTest.cpp
    LIBS stagelink_midistate
    LABELS rt
    TIMEOUT 60)
