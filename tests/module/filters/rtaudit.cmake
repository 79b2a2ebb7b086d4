stagelink_add_test(DelayAllocationTest
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/DelayAllocationTest.cpp
        ${CMAKE_SOURCE_DIR}/tests/module/core/RealtimeAllocations.cpp
    LIBS stagelink_delay
    LABELS rt
    TIMEOUT 60)
