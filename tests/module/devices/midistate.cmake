stagelink_add_test(midi_client_state_tests REALTIME
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/MidiClientStateTest.cpp
    LIBS stagelink_midistate
    TIMEOUT 60)
