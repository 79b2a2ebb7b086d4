stagelink_add_test(test_midi_queues
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/MidiQueueTest.cpp
    LIBS stagelink_midiqueue
    LABELS rt TIMEOUT 120)

if(NOT STAGELINK_RT_ONLY)
    stagelink_add_test(test_midi_server
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/MidiServerTest.cpp
                ${CMAKE_CURRENT_LIST_DIR}/VirtualMidiDevices.cpp
        LIBS stagelink_midi
        TIMEOUT 120)
endif()
