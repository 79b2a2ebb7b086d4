# The single-plug-in host: the hosting processor and its state, the module
# with its multi-core mode and state text, the OBS glue of the
# "mirovane_plugin_host" filter, and its user interface (the host editor, the
# loader, the plug-in's view and footer, and the Qt dock that carries them).
# One component: the processor's createEditor makes the host editor, whose
# pieces call the processor back.
stagelink_add_component(stagelink_singlehost QT
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/HostAudioProcessor.cpp
        ${CMAKE_CURRENT_LIST_DIR}/HostAudioProcessorEditor.cpp
        ${CMAKE_CURRENT_LIST_DIR}/HostEditorComponent.cpp
        ${CMAKE_CURRENT_LIST_DIR}/HostProcessorState.cpp
        ${CMAKE_CURRENT_LIST_DIR}/JuceDock.cpp
        ${CMAKE_CURRENT_LIST_DIR}/JuceQtWidget.cpp
        ${CMAKE_CURRENT_LIST_DIR}/LoadFailureBox.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PluginEditorComponent.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PluginHost.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PluginHostFilter.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PluginHostFooter.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PluginHostKnownList.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PluginHostStateText.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PluginLoaderComponent.cpp
        ${CMAKE_CURRENT_LIST_DIR}/RoutingPanelSetup.cpp
    DEPS stagelink_known_plugins stagelink_tracker stagelink_audio stagelink_midi stagelink_rtbuffers stagelink_rt stagelink_core
        stagelink_device_panels stagelink_settings stagelink_saferead stagelink_log stagelink_juce OBS::libobs
        OBS::obs-frontend-api)
