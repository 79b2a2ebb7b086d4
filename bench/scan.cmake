# Scanning one plug-in file out of process (the sandboxed scanner and the
# scanner program) against JUCE's in-process scan, for KEVA and the gain
# test plug-in (built with the tests).
if(STAGELINK_BUILD_KEVA AND STAGELINK_BUILD_TESTS)
    stagelink_add_bench(scan_bench
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScanBench.cpp
        LIBS stagelink_known_plugins)
    if(TARGET scan_bench)
        target_compile_definitions(scan_bench PRIVATE
            STAGELINK_SCANNER="$<TARGET_FILE:mirovane-stagelink_scanner>"
            STAGELINK_TEST_PLUGINS_DIR="${STAGELINK_TEST_PLUGINS_DIR}"
            KEVA_VST3_BINARY="$<TARGET_FILE:KEVA_VST3>")
        add_dependencies(scan_bench mirovane-stagelink_scanner stagelink_test_plugins KEVA_VST3)
    endif()
endif()
