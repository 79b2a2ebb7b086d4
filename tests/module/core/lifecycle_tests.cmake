# Lifecycle, front-end events and the settings dialog, with the module's
# code linked in and a QApplication as OBS has.
stagelink_add_test(core_lifecycle_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/LifecycleTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/FrontendEventsTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GlobalSettingsDialogTest.cpp
    LIBS stagelink_lib stagelink_test_support stagelink_obs_harness stagelink_qt_test_main
    XVFB TIMEOUT 120)

# The module interface's window and teardown handling, on JUCE alone.
stagelink_add_test(core_module_interface_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/MirovaneModuleTest.cpp ${CMAKE_SOURCE_DIR}/tests/support/QuietXErrors.cpp
    LIBS stagelink_core stagelink_test_support X11
    XVFB TIMEOUT 60)

# Source identifiers on a real libobs, and docks by identifier.
stagelink_add_test(core_obs_layer_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/ObsSourceIdentityTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ObsDocksTest.cpp
    LIBS stagelink_core stagelink_obs_harness stagelink_qt_test_main
    XVFB TIMEOUT 120)
