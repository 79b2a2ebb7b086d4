# stagelink_graph: the parallel processor graph. It hosts
# juce_audio_processors, so it is left out of the real-time-only build.
stagelink_add_component(stagelink_graph
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/AudioProcessorGraphMT.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ChainBufferPool.cpp
        ${CMAKE_CURRENT_LIST_DIR}/DelayLine.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GraphRenderSequence.cpp
        ${CMAKE_CURRENT_LIST_DIR}/LockingAsyncUpdater.cpp
        ${CMAKE_CURRENT_LIST_DIR}/RenderSequence.cpp
        ${CMAKE_CURRENT_LIST_DIR}/RenderSequenceExchange.cpp
    DEPS stagelink_rt stagelink_log stagelink_juce)
