# What the module's own churn (filters added and removed, editors and node
# windows opened and closed) keeps of the heap, on a real libobs, against the
# same cycles with the gain test plug-in and without a plug-in.
if(STAGELINK_BUILD_KEVA AND TARGET stagelink_obs_harness)
    stagelink_add_bench(churn_memory_bench
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/ChurnMemoryBench.cpp ${CMAKE_CURRENT_LIST_DIR}/ChurnWindows.cpp
        LIBS stagelink_obs_harness X11)
    if(TARGET churn_memory_bench)
        target_include_directories(churn_memory_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
        target_compile_definitions(churn_memory_bench PRIVATE KEVA_VST3_BINARY="$<TARGET_FILE:KEVA_VST3>"
            STAGELINK_SCANNER="$<TARGET_FILE:mirovane-stagelink_scanner>"
            STAGELINK_TEST_PLUGINS_DIR="${STAGELINK_TEST_PLUGINS_DIR}")
        add_dependencies(churn_memory_bench KEVA_VST3 stagelink_test_plugins mirovane-stagelink_scanner)
    endif()
endif()
