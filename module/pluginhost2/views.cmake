# The graph host's window pieces that need no graph document: the canvas
# measures and the plug-in windows with their bus configuration view (JUCE
# components, message thread only).
stagelink_add_component(stagelink_ph2_views
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/FormatSuffix.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GraphCanvasGeometry.cpp
        ${CMAKE_CURRENT_LIST_DIR}/IOConfigurationWindow.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PluginDebugWindow.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PluginWindow.cpp
    DEPS stagelink_graph stagelink_juce)

# The graph host's main window with its menus, the graph view and the editor
# canvas, and the factory that makes the window the module's graph host.
stagelink_add_component(stagelink_ph2_window
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/GraphDocumentComponent.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GraphEditorNodes.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GraphEditorPanel.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MainHostWindow.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MainHostWindowMenus.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PluginGraphHostFactory.cpp
    DEPS stagelink_ph2_views stagelink_graphhost stagelink_known_plugins stagelink_device_panels stagelink_lookandfeel
        stagelink_log stagelink_juce)
