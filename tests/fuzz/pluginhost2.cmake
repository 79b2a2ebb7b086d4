# The graph host's reader of graphs (".filtergraph" files and the graph in its
# state text), read back through its own writer.
stagelink_add_fuzz(filter_graph SOURCES ${CMAKE_CURRENT_LIST_DIR}/PluginGraphFuzz.cpp LIBS stagelink_graphhost)
