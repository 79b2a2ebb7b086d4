# The PluginHost filter's readers: its state text and the hosting processor's state document.
stagelink_add_fuzz(pluginhost_state_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/PluginHostStateTextFuzz.cpp LIBS stagelink_singlehost)
stagelink_add_fuzz(host_processor_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/HostProcessorStateFuzz.cpp LIBS stagelink_singlehost)
# PluginHost's own settings file, as the hosting processor opens it.
stagelink_add_fuzz(pluginhost_settings SOURCES ${CMAKE_CURRENT_LIST_DIR}/PluginHostSettingsFuzz.cpp LIBS stagelink_singlehost)
