stagelink_add_test(LogTest
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/LogTest.cpp
    LIBS stagelink_log
    LABELS rt
    TIMEOUT 60)
