stagelink_add_test(SnapshotSlotTest
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/SnapshotSlotTest.cpp
    LIBS stagelink_juce
    LABELS rt
    TIMEOUT 120)
