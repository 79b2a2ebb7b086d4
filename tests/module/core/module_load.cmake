stagelink_add_test(module_load_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ModuleLoadTest.cpp
    LIBS stagelink_obs_harness stagelink_test_support stagelink_qt_test_main
    XVFB TIMEOUT 120)
