# The graph host's reader of graphs (".filtergraph" files and the graph in its
# state text), read back through its own writer.
stagelink_add_fuzz(filter_graph SOURCES ${CMAKE_CURRENT_LIST_DIR}/PluginGraphFuzz.cpp LIBS stagelink_graphhost)
# The DeviceIo2 node's state text, read back through its own writer.
stagelink_add_fuzz(device_io2_node_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeviceIo2NodeStateFuzz.cpp LIBS stagelink_graphhost)
# The OBS Source and OBS Output nodes' saved states, read back through their own writers.
stagelink_add_fuzz(obs_node_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/ObsNodeStateFuzz.cpp LIBS stagelink_graphhost)
# PluginHost2's own settings file, as the graph host opens it and its window reads it.
stagelink_add_fuzz(pluginhost2_settings SOURCES ${CMAKE_CURRENT_LIST_DIR}/PluginHost2SettingsFuzz.cpp LIBS stagelink_graphhost)
