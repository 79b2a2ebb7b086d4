# The "mirovane_plugin_host2" filter on a real libobs with the built module
# loaded (libobs's audio is live: alone); KEVA and the gain test plug-in are
# scanned by the scanner program beside the module before they load.
if(STAGELINK_BUILD_KEVA)
    stagelink_add_test(pluginhost2_in_obs_tests
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/PluginHost2InObsTest.cpp
        LIBS stagelink_obs_harness stagelink_qt_test_main stagelink_juce stagelink_test_support ebur128
        DEFINITIONS STAGELINK_SCANNER="$<TARGET_FILE:mirovane-stagelink_scanner>"
            STAGELINK_TEST_PLUGINS_DIR="${STAGELINK_TEST_PLUGINS_DIR}" KEVA_VST3_BINARY="$<TARGET_FILE:KEVA_VST3>"
        DEPENDS mirovane-stagelink_scanner stagelink_test_plugins KEVA_VST3
        XVFB SERIAL TIMEOUT 300)
endif()
# A PluginHost2 module rendering on a server device of its own JACK server
# (dummy backend) through its runtime audio callback, the graph's chains on
# the worker pool, while the device, the graph and the MIDI output selection
# change; its window half needs a display: alone.
stagelink_add_test(ph2_runtime_callback_jack_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/PluginHost2JackTest.cpp
        ${CMAKE_SOURCE_DIR}/tests/support/QuietXErrors.cpp
    LIBS stagelink_pluginhost2 stagelink_test_support jack X11
    LABELS tsan
    XVFB SERIAL TIMEOUT 300)
