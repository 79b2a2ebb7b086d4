stagelink_add_bench(realtime_bench
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/RealtimePoolBench.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SyncBufferBench.cpp
    LIBS stagelink_rt stagelink_rtbuffers)
