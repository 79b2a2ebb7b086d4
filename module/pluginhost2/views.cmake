# The graph host's window pieces that need no graph document: the canvas
# measures and the plug-in windows (JUCE components, message thread only).
stagelink_add_component(stagelink_ph2_views
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/FormatSuffix.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GraphCanvasGeometry.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PluginDebugWindow.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PluginWindow.cpp
    DEPS stagelink_graph stagelink_juce)
