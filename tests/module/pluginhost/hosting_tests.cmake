# The single-plug-in host: its state formats (no plug-in needed), and the
# processor and module hosting KEVA.vst3 (under a display: the load-failure
# box is a window).
if(NOT STAGELINK_RT_ONLY)
    stagelink_add_test(test_pluginhost_state
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/PluginHostStateTextTest.cpp ${CMAKE_CURRENT_LIST_DIR}/HostProcessorStateTest.cpp
        LIBS stagelink_lib
        TIMEOUT 60)
    stagelink_add_test(test_last_touched_tracker
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/LastTouchedParameterTrackerTest.cpp
        LIBS stagelink_lib
        XVFB TIMEOUT 60)
    if(STAGELINK_BUILD_KEVA)
        stagelink_add_test(test_pluginhost_hosting
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/HostAudioProcessorTest.cpp ${CMAKE_CURRENT_LIST_DIR}/PluginHostModuleTest.cpp
                ${CMAKE_SOURCE_DIR}/tests/module/core/QuietXErrors.cpp
            LIBS stagelink_lib X11
            XVFB TIMEOUT 300)
        target_compile_definitions(test_pluginhost_hosting PRIVATE KEVA_VST3_BINARY="$<TARGET_FILE:KEVA_VST3>")
        add_dependencies(test_pluginhost_hosting KEVA_VST3)
    endif()
endif()
