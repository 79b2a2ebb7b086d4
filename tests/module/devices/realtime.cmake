stagelink_add_test(snapshot_slot_tests REALTIME
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/SnapshotSlotTest.cpp
    LIBS stagelink_juce
    TIMEOUT 120)

stagelink_add_test(realtime_buffers_tests REALTIME
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/AudioRingBufferTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SyncBufferTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ChannelMappingStateTest.cpp
    LIBS stagelink_rtbuffers
    TIMEOUT 300)
