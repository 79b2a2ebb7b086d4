# The sandboxed scanner, the scanner program and the child-process runner,
# with real processes: the built scanner program, the test plug-ins and
# KEVA's VST3 build. The retry offer's dialog needs a display.
if(NOT STAGELINK_RT_ONLY AND TARGET stagelink_test_plugins AND TARGET KEVA_VST3)
    stagelink_add_test(pluginhost_scan_tests
        SOURCES
            ${CMAKE_CURRENT_LIST_DIR}/ChildProcessRunnerTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ScannerProgramTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/SandboxedScannerTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/FallbackOfferTest.cpp
            ${CMAKE_SOURCE_DIR}/tests/module/core/QuietXErrors.cpp
        LIBS stagelink_pluginhost X11
        XVFB
        TIMEOUT 300)
    target_compile_definitions(pluginhost_scan_tests PRIVATE
        STAGELINK_SCANNER="$<TARGET_FILE:mirovane-stagelink_scanner>"
        STAGELINK_TEST_PLUGINS_DIR="${STAGELINK_TEST_PLUGINS_DIR}"
        KEVA_VST3_BINARY="$<TARGET_FILE:KEVA_VST3>")
    add_dependencies(pluginhost_scan_tests mirovane-stagelink_scanner stagelink_test_plugins KEVA_VST3)
    # The scanner program installed beside the test program, where the
    # scanner looks for it (beside the file that holds the running code).
    add_custom_command(TARGET pluginhost_scan_tests POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:mirovane-stagelink_scanner> $<TARGET_FILE_DIR:pluginhost_scan_tests>/
        VERBATIM)

    # One process of the two-process test of the shared list.
    add_executable(shared_list_writer ${CMAKE_CURRENT_LIST_DIR}/SharedListWriter.cpp)
    target_link_libraries(shared_list_writer PRIVATE stagelink_pluginhost)
    stagelink_add_test(pluginhost_shared_list_tests
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/SharedPluginListTest.cpp
        LIBS stagelink_pluginhost
        TIMEOUT 120)
    target_compile_definitions(pluginhost_shared_list_tests PRIVATE
        SHARED_LIST_WRITER="$<TARGET_FILE:shared_list_writer>")
    add_dependencies(pluginhost_shared_list_tests shared_list_writer)
endif()
