stagelink_add_test(DeviceAllocationTest
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/RealtimeAllocationTest.cpp
        ${CMAKE_SOURCE_DIR}/tests/module/core/RealtimeAllocations.cpp
    LIBS stagelink_rt stagelink_midiqueue
    LABELS rt
    TIMEOUT 120)
