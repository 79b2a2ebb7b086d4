# The single host's editor pieces under Xvfb.
stagelink_add_test(host_editor_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/PluginHostFooterTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PluginEditorViewTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PluginLoaderTest.cpp
        ${CMAKE_SOURCE_DIR}/tests/support/QuietXErrors.cpp
    LIBS stagelink_host_editor stagelink_test_support X11
    XVFB TIMEOUT 120)
