stagelink_add_test(log_tests REALTIME
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/LogTest.cpp
    LIBS stagelink_log
    TIMEOUT 60)
