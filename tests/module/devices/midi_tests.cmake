stagelink_add_test(midi_queue_tests REALTIME
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/MidiQueueTest.cpp
    LIBS stagelink_midiqueue
    TIMEOUT 120)

stagelink_add_test(midi_server_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/MidiServerTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ReentrySkippingMutexTest.cpp
    LIBS stagelink_midi stagelink_virtual_midi
    TIMEOUT 120)
