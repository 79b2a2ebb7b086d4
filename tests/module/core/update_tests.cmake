if(NOT STAGELINK_RT_ONLY)
    stagelink_add_test(test_update_check_rules
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/UpdateCheckRulesTest.cpp
        LIBS stagelink_update
        TIMEOUT 60)
    stagelink_add_test(test_update_check_flow
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/UpdateCheckFlowTest.cpp ${CMAKE_CURRENT_LIST_DIR}/QuietXErrors.cpp
        LIBS stagelink_update X11
        XVFB TIMEOUT 120)
endif()
