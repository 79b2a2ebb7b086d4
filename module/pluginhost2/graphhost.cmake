# The graph host's engine: the "Internal" plug-in format with the built-in
# nodes (the OBS Source and OBS Output nodes, the DeviceIo2 node around the
# device filters' module), and the graph
# document with its file format.
stagelink_add_component(stagelink_graphhost
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/DelayLinePlugin.cpp
        ${CMAKE_CURRENT_LIST_DIR}/DeviceIo2Editor.cpp
        ${CMAKE_CURRENT_LIST_DIR}/DeviceIo2Plugin.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GainPlugin.cpp
        ${CMAKE_CURRENT_LIST_DIR}/InternalPlugin.cpp
        ${CMAKE_CURRENT_LIST_DIR}/InternalPluginFormat.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ObsOutputAudioProcessor.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ObsSourceAudioProcessor.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ObsSourceEditor.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PluginGraph.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PluginGraphFormat.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PluginGraphHost.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ReverbPlugin.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SineWaveSynth.cpp
    DEPS stagelink_device_io stagelink_scene_queries stagelink_core stagelink_singlehost stagelink_known_plugins stagelink_tracker stagelink_graph stagelink_settings
        stagelink_saferead stagelink_rtbuffers stagelink_log stagelink_juce OBS::libobs OBS::obs-frontend-api)
