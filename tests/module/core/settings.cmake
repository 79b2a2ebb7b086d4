if(NOT STAGELINK_RT_ONLY)
    # A module libobs can open, so that settings paths resolve against a real
    # module record.
    add_library(stagelink_settings_test_module MODULE ${CMAKE_CURRENT_LIST_DIR}/SettingsTestModule.c)
    target_link_libraries(stagelink_settings_test_module PRIVATE OBS::libobs)
    set_target_properties(stagelink_settings_test_module PROPERTIES
        PREFIX "" OUTPUT_NAME "settings-test-module")

    stagelink_add_test(SettingsTest
        SOURCES
            ${CMAKE_CURRENT_LIST_DIR}/SettingsTestMain.cpp
            ${CMAKE_CURRENT_LIST_DIR}/SettingsTestLog.cpp
            ${CMAKE_CURRENT_LIST_DIR}/SettingsFileTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/GlobalSettingsTest.cpp
        LIBS stagelink_settings
        XVFB TIMEOUT 120)
    if(TARGET SettingsTest)
        target_compile_definitions(SettingsTest PRIVATE
            STAGELINK_SETTINGS_TEST_MODULE="$<TARGET_FILE:stagelink_settings_test_module>")
        add_dependencies(SettingsTest stagelink_settings_test_module)
    endif()
endif()
