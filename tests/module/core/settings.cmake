# A module libobs can open, so that settings paths resolve against a real
# module record.
if(NOT STAGELINK_RT_ONLY)
    add_library(stagelink_settings_test_module MODULE ${CMAKE_CURRENT_LIST_DIR}/SettingsTestModule.c)
    target_link_libraries(stagelink_settings_test_module PRIVATE OBS::libobs)
    stagelink_warnings(stagelink_settings_test_module)
    set_target_properties(stagelink_settings_test_module PROPERTIES
        PREFIX "" OUTPUT_NAME "settings-test-module")
endif()

stagelink_add_test(settings_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/SettingsTestMain.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SettingsTestLog.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SettingsFileTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GlobalSettingsTest.cpp
    LIBS stagelink_settings
    DEFINITIONS STAGELINK_SETTINGS_TEST_MODULE="$<TARGET_FILE:stagelink_settings_test_module>"
    DEPENDS stagelink_settings_test_module
    XVFB TIMEOUT 120)
