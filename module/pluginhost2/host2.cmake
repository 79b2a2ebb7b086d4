# The "Mirovane PluginHost2" filter: the module object with its runtime audio
# callback, and its OBS glue.
stagelink_add_component(stagelink_pluginhost2
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/PluginHost2.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PluginHost2Filter.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PluginHost2RuntimeAudioCallback.cpp
    DEPS stagelink_ph2_window stagelink_graphhost stagelink_audio stagelink_midi stagelink_midistate stagelink_core stagelink_saferead
        stagelink_log stagelink_juce OBS::libobs)
