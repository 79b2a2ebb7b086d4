# The sandboxed scanner, the scanner program, the child-process runner and
# the vetting of plug-in files, with real processes: the built scanner
# program, the test plug-ins and KEVA's VST3 build. The retry offer's dialog
# needs a display.
if(STAGELINK_BUILD_KEVA)
    set(_scan_definitions
        STAGELINK_SCANNER="$<TARGET_FILE:mirovane-stagelink_scanner>"
        STAGELINK_TEST_PLUGINS_DIR="${STAGELINK_TEST_PLUGINS_DIR}"
        KEVA_VST3_BINARY="$<TARGET_FILE:KEVA_VST3>")
    stagelink_add_test(plugin_scan_tests
        SOURCES
            ${CMAKE_CURRENT_LIST_DIR}/ChildProcessRunnerTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ScannerProgramTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/SandboxedScannerTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/FallbackOfferTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/PluginFileVettingTest.cpp
            ${CMAKE_SOURCE_DIR}/scanner/ScanDocument.cpp
            ${CMAKE_SOURCE_DIR}/tests/support/QuietXErrors.cpp
        LIBS stagelink_known_plugins stagelink_test_support X11
        DEFINITIONS ${_scan_definitions}
        DEPENDS mirovane-stagelink_scanner stagelink_test_plugins KEVA_VST3
        XVFB TIMEOUT 300)
    stagelink_scanner_beside(plugin_scan_tests)
endif()

# One process of the two-process test of the shared list.
if(NOT STAGELINK_RT_ONLY AND STAGELINK_BUILD_TESTS)
    add_executable(shared_list_writer ${CMAKE_CURRENT_LIST_DIR}/SharedListWriter.cpp)
    stagelink_warnings(shared_list_writer)
    target_link_libraries(shared_list_writer PRIVATE stagelink_known_plugins)
endif()
stagelink_add_test(shared_plugin_list_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/SharedPluginListTest.cpp
    LIBS stagelink_known_plugins
    DEFINITIONS SHARED_LIST_WRITER="$<TARGET_FILE:shared_list_writer>"
    DEPENDS shared_list_writer
    TIMEOUT 120)
