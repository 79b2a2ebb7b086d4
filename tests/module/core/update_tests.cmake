stagelink_add_test(update_check_rules_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/UpdateCheckRulesTest.cpp
    LIBS stagelink_update
    TIMEOUT 60)
stagelink_add_test(update_check_flow_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/UpdateCheckFlowTest.cpp ${CMAKE_SOURCE_DIR}/tests/support/QuietXErrors.cpp
    LIBS stagelink_update stagelink_test_support X11
    XVFB TIMEOUT 120)
