stagelink_add_test(test_midi_queues
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/MidiQueueTest.cpp
    LIBS stagelink_midiqueue
    LABELS rt TIMEOUT 120)
