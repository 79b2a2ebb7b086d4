if(NOT STAGELINK_RT_ONLY)
    stagelink_add_test(test_delay
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/DelayTest.cpp
        LIBS stagelink_delay
        TIMEOUT 60)
endif()
