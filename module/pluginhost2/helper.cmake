# The helper input source of the graph host's output nodes.
if(NOT STAGELINK_RT_ONLY)
    target_sources(stagelink_lib PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Ph2HelperSource.cpp)
endif()
