# Lifecycle, front-end events and the settings dialog, with the module's
# code linked in and a QApplication as OBS has.
stagelink_add_test(core_lifecycle_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/LifecycleTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/FrontendEventsTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GlobalSettingsDialogTest.cpp
    LIBS stagelink_lib stagelink_test_support stagelink_obs_harness stagelink_qt_test_main
    XVFB TIMEOUT 120)

# The settings dialog framed by a window manager, as a user sees it; its
# screenshot goes to artefacts/windows.
stagelink_add_test(settings_dialog_window_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/GlobalSettingsDialogWindowTest.cpp
    LIBS stagelink_lib stagelink_test_support stagelink_obs_harness stagelink_qt_test_main
    DEFINITIONS STAGELINK_WINDOW_ARTEFACTS="${CMAKE_BINARY_DIR}/artefacts/windows"
    ENV STAGELINK_WM=1
    XVFB TIMEOUT 60)

# The module interface's window and teardown handling, on JUCE alone.
stagelink_add_test(core_module_interface_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/MirovaneModuleTest.cpp ${CMAKE_SOURCE_DIR}/tests/support/QuietXErrors.cpp
    LIBS stagelink_core stagelink_test_support X11
    XVFB TIMEOUT 60)

# Source identifiers on a real libobs, docks by identifier and the audio
# filters' shared glue.
stagelink_add_test(core_obs_layer_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/ObsSourceIdentityTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ObsDocksTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ObsAudioFilterTest.cpp
    LIBS stagelink_core stagelink_obs_harness stagelink_qt_test_main
    XVFB TIMEOUT 120)

# Unloading with the dialog open, sources existing and JUCE work pending.
# Label asan: STAGELINK_ASAN=1 scripts/test builds it with AddressSanitizer,
# and LeakSanitizer reports what the module leaves unreachable at the exit;
# the leaks of libobs's graphics and Qt's own are named in the suppression file
# the OBS leak run uses too.
stagelink_add_test(module_unload_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ModuleUnloadTest.cpp ${CMAKE_SOURCE_DIR}/tests/harness/lsan/KeepLibrariesLoaded.c
    LIBS stagelink_lib stagelink_obs_harness stagelink_qt_test_main
    LABELS asan
    ENV ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/harness/lsan-obs.supp
    XVFB TIMEOUT 180)
# The libraries libobs and Qt unload (the graphics driver) stay mapped, so
# their leaks are named: the program's dlclose does nothing.
if(TARGET module_unload_tests)
    target_link_options(module_unload_tests PRIVATE -Wl,--export-dynamic-symbol=dlclose)
endif()
