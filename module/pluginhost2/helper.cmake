# The helper input source of the graph host's output nodes.
stagelink_add_component(stagelink_ph2helper
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/Ph2HelperSource.cpp
    DEPS OBS::libobs)
