stagelink_add_test(device_allocation_tests REALTIME
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/RealtimeAllocationTest.cpp
    LIBS stagelink_rtbuffers stagelink_midiqueue stagelink_allocation_audit
    TIMEOUT 120)
