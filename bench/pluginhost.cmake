# The PluginHost module's cost per block beyond the hosted plug-in's own.
if(STAGELINK_BUILD_KEVA)
    stagelink_add_bench(pluginhost_bench
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/PluginHostBench.cpp
        LIBS stagelink_singlehost stagelink_test_support)
    if(TARGET pluginhost_bench)
        target_compile_definitions(pluginhost_bench PRIVATE KEVA_VST3_BINARY="$<TARGET_FILE:KEVA_VST3>"
            STAGELINK_TEST_PLUGINS_DIR="${STAGELINK_TEST_PLUGINS_DIR}")
        add_dependencies(pluginhost_bench KEVA_VST3 stagelink_test_plugins)
    endif()
endif()
