if(NOT STAGELINK_RT_ONLY)
    # Lifecycle, front-end events and the settings dialog, with the module's
    # code linked in and a QApplication as OBS has.
    stagelink_add_test(test_core_lifecycle
        SOURCES
            ${CMAKE_CURRENT_LIST_DIR}/LifecycleTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/FrontendEventsTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/GlobalSettingsDialogTest.cpp
        LIBS stagelink_lib stagelink_obs_harness stagelink_qt_test_main
        XVFB TIMEOUT 120)
endif()

if(NOT STAGELINK_RT_ONLY)
    # The module interface's window and teardown handling, on JUCE alone.
    stagelink_add_test(test_core_module_interface
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/MirovaneModuleTest.cpp ${CMAKE_CURRENT_LIST_DIR}/QuietXErrors.cpp
        LIBS stagelink_lib X11
        XVFB TIMEOUT 60)
endif()

if(NOT STAGELINK_RT_ONLY)
    # Source identifiers on a real libobs, and docks by identifier.
    stagelink_add_test(test_core_obs_layer
        SOURCES
            ${CMAKE_CURRENT_LIST_DIR}/ObsSourceIdentityTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ObsDocksTest.cpp
        LIBS stagelink_lib stagelink_obs_harness stagelink_qt_test_main
        XVFB TIMEOUT 120)
endif()
