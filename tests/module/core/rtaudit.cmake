stagelink_add_test(pool_allocation_tests REALTIME
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/PoolAllocationTest.cpp
    LIBS stagelink_rt stagelink_allocation_audit
    TIMEOUT 120)
