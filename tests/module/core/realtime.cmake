stagelink_add_test(realtime_pool_tests REALTIME
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/RealtimeThreadPoolTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MpmcRingTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SystemPagesTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ThreadPlatformTest.cpp
    LIBS stagelink_rt
    TIMEOUT 300)
