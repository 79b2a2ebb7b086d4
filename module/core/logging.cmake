if(NOT STAGELINK_RT_ONLY)
    target_sources(stagelink_lib PRIVATE ${CMAKE_CURRENT_LIST_DIR}/LogSink.cpp)
endif()
