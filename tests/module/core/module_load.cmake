stagelink_add_test(module_load_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ModuleLoadTest.cpp
    LIBS stagelink_obs_harness stagelink_test_support stagelink_qt_test_main
    XVFB TIMEOUT 120)

# scripts/install into a home folder of the test's own, and the module loaded
# from there. Needs every installed program built first (KEVA's too).
if(STAGELINK_BUILD_KEVA)
stagelink_add_test(installed_module_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/InstalledModuleTest.cpp
    LIBS stagelink_obs_harness stagelink_qt_test_main
    DEFINITIONS STAGELINK_TEST_BUILD_DIR="${CMAKE_BINARY_DIR}" STAGELINK_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    DEPENDS mirovane-stagelink mirovane-stagelink_scanner KEVA_VST3 KEVA_CLAP KEVA_Standalone
    XVFB TIMEOUT 180)
endif()
