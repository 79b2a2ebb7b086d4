stagelink_add_test(RealtimeThreadPoolTest
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/RealtimeThreadPoolTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MpmcRingTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ThreadPlatformTest.cpp
    LIBS stagelink_rt
    LABELS rt
    TIMEOUT 300)
