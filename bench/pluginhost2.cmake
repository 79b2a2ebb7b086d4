# The graph host's graph against JUCE's with KEVA chains, and the filter's
# own cost on an empty graph.
if(STAGELINK_BUILD_KEVA)
    stagelink_add_bench(pluginhost2_bench
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/PluginHost2Bench.cpp
        LIBS stagelink_pluginhost2 stagelink_test_support)
    if(TARGET pluginhost2_bench)
        target_compile_definitions(pluginhost2_bench PRIVATE KEVA_VST3_BINARY="$<TARGET_FILE:KEVA_VST3>")
        add_dependencies(pluginhost2_bench KEVA_VST3)
    endif()
endif()
# A graph of 2,000 unknown plug-ins vetted, against the same graph kept
# without vetting.
stagelink_add_bench(graph_vetting_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/GraphVettingBench.cpp
    LIBS stagelink_graphhost stagelink_test_support)
