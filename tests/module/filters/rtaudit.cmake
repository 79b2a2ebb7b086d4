stagelink_add_test(delay_allocation_tests REALTIME
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/DelayAllocationTest.cpp
    LIBS stagelink_delay stagelink_allocation_audit
    TIMEOUT 60)
