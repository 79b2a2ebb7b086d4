stagelink_add_test(SnapshotSlotTest
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/SnapshotSlotTest.cpp
    LIBS stagelink_juce
    LABELS rt
    TIMEOUT 120)

stagelink_add_test(RealtimeDevicesTest
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/AudioRingBufferTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SyncBufferTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ChannelMappingStateTest.cpp
    LIBS stagelink_rt
    LABELS rt
    TIMEOUT 300)
