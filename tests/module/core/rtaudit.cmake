stagelink_add_test(PoolAllocationTest
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/PoolAllocationTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/RealtimeAllocations.cpp
    LIBS stagelink_rt
    LABELS rt
    TIMEOUT 120)
