# stagelink_graph: the parallel processor graph. It hosts
# juce_audio_processors, so it is left out of the real-time-only build.
if(NOT STAGELINK_RT_ONLY)
    add_library(stagelink_graph STATIC
        ${CMAKE_CURRENT_LIST_DIR}/AudioProcessorGraphMT.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ChainBufferPool.cpp
        ${CMAKE_CURRENT_LIST_DIR}/DelayLine.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GraphRenderSequence.cpp
        ${CMAKE_CURRENT_LIST_DIR}/LockingAsyncUpdater.cpp
        ${CMAKE_CURRENT_LIST_DIR}/RenderSequence.cpp
        ${CMAKE_CURRENT_LIST_DIR}/RenderSequenceExchange.cpp)
    target_include_directories(stagelink_graph PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(stagelink_graph PUBLIC stagelink_rt stagelink_log stagelink_juce)
    if(TARGET stagelink_lib)
        target_link_libraries(stagelink_lib PUBLIC stagelink_graph)
    endif()
endif()
