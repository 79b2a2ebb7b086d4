# The single-plug-in host: its state formats (no plug-in needed), the
# last-touched tracker, and the processor and module hosting KEVA.vst3 (under
# a display: the load-failure box is a window).
stagelink_add_test(pluginhost_state_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/PluginHostStateTextTest.cpp ${CMAKE_CURRENT_LIST_DIR}/HostProcessorStateTest.cpp
    LIBS stagelink_singlehost
    TIMEOUT 60)
stagelink_add_test(last_touched_tracker_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/LastTouchedParameterTrackerTest.cpp
    LIBS stagelink_tracker stagelink_test_support
    XVFB TIMEOUT 60)
if(STAGELINK_BUILD_KEVA)
    stagelink_add_test(pluginhost_hosting_tests
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/HostAudioProcessorTest.cpp ${CMAKE_CURRENT_LIST_DIR}/PluginHostModuleTest.cpp
            ${CMAKE_SOURCE_DIR}/tests/support/QuietXErrors.cpp
        LIBS stagelink_singlehost stagelink_test_support X11
        DEFINITIONS KEVA_VST3_BINARY="$<TARGET_FILE:KEVA_VST3>" STAGELINK_TEST_PLUGINS_DIR="${STAGELINK_TEST_PLUGINS_DIR}"
        DEPENDS KEVA_VST3 mirovane-stagelink_scanner stagelink_test_plugins
        XVFB TIMEOUT 300)
    stagelink_scanner_beside(pluginhost_hosting_tests)
endif()
if(STAGELINK_BUILD_KEVA)
    stagelink_add_test(pluginhost_allocation_tests
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/PluginHostAllocationTest.cpp
        LIBS stagelink_singlehost stagelink_test_support stagelink_allocation_audit
        DEFINITIONS KEVA_VST3_BINARY="$<TARGET_FILE:KEVA_VST3>"
        DEPENDS KEVA_VST3
        XVFB TIMEOUT 120)
endif()
# Runs its own JACK server on the dummy backend; device threads live: alone.
if(STAGELINK_BUILD_KEVA)
    stagelink_add_test(pluginhost_device_tests
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/HostDeviceChannelsTest.cpp ${CMAKE_SOURCE_DIR}/tests/support/QuietXErrors.cpp
        LIBS stagelink_singlehost stagelink_test_support X11
        DEFINITIONS KEVA_VST3_BINARY="$<TARGET_FILE:KEVA_VST3>"
        DEPENDS KEVA_VST3
        XVFB SERIAL TIMEOUT 120)
endif()
# On a real libobs with the built module loaded (libobs's audio is live: alone).
stagelink_add_test(pluginhost_in_obs_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/PluginHostInObsTest.cpp
    LIBS stagelink_obs_harness stagelink_qt_test_main
    XVFB SERIAL TIMEOUT 180)
# The multi-core job record on the real pool, also under ThreadSanitizer.
stagelink_add_test(pluginhost_multicore_job_tests REALTIME
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/MultiCoreJobTest.cpp
    LIBS stagelink_rt
    TIMEOUT 120)
# Real plug-ins in the filter on a real libobs: the scanner program beside the
# module scans them first (libobs's audio is live: alone).
if(STAGELINK_BUILD_KEVA)
    stagelink_add_test(pluginhost_plugins_in_obs_tests
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/PluginHostPluginsInObsTest.cpp
        LIBS stagelink_obs_harness stagelink_qt_test_main stagelink_juce stagelink_test_support ebur128
        DEFINITIONS STAGELINK_SCANNER="$<TARGET_FILE:mirovane-stagelink_scanner>"
            STAGELINK_TEST_PLUGINS_DIR="${STAGELINK_TEST_PLUGINS_DIR}" KEVA_VST3_BINARY="$<TARGET_FILE:KEVA_VST3>"
        DEPENDS mirovane-stagelink_scanner stagelink_test_plugins KEVA_VST3
        XVFB SERIAL TIMEOUT 300)
endif()
# The test plug-ins in the hosting processor, with MIDI through the server.
if(STAGELINK_BUILD_KEVA)
    stagelink_add_test(pluginhost_fixture_tests
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/HostFixturePluginTest.cpp ${CMAKE_SOURCE_DIR}/tests/support/QuietXErrors.cpp
        LIBS stagelink_singlehost stagelink_test_support stagelink_virtual_midi X11
        DEFINITIONS STAGELINK_SCANNER="$<TARGET_FILE:mirovane-stagelink_scanner>"
            STAGELINK_TEST_PLUGINS_DIR="${STAGELINK_TEST_PLUGINS_DIR}" KEVA_VST3_BINARY="$<TARGET_FILE:KEVA_VST3>"
        DEPENDS stagelink_test_plugins
        XVFB TIMEOUT 120)
endif()
