# The single host's editor pieces under Xvfb.
stagelink_add_test(host_editor_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/PluginHostFooterTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PluginEditorViewTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PluginLoaderTest.cpp
        ${CMAKE_SOURCE_DIR}/tests/support/QuietXErrors.cpp
    LIBS stagelink_singlehost stagelink_test_support X11
    XVFB TIMEOUT 120)
# The host editor shell with the gain test plug-in loaded through its loader.
if(STAGELINK_BUILD_KEVA)
    stagelink_add_test(host_editor_shell_tests
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/HostEditorShellTest.cpp ${CMAKE_SOURCE_DIR}/tests/support/QuietXErrors.cpp
        LIBS stagelink_singlehost stagelink_test_support X11
        DEFINITIONS STAGELINK_SCANNER="$<TARGET_FILE:mirovane-stagelink_scanner>"
            STAGELINK_TEST_PLUGINS_DIR="${STAGELINK_TEST_PLUGINS_DIR}" KEVA_VST3_BINARY="$<TARGET_FILE:KEVA_VST3>"
        DEPENDS stagelink_test_plugins
        XVFB TIMEOUT 120)
endif()
# The Qt widget and dock carrying the host editor, with Qt's loop on the main thread.
stagelink_add_test(host_dock_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/JuceDockTest.cpp ${CMAKE_SOURCE_DIR}/tests/support/QuietXErrors.cpp
    LIBS stagelink_singlehost stagelink_test_support stagelink_qt_test_main X11
    XVFB TIMEOUT 120)
