if(NOT STAGELINK_RT_ONLY)
    stagelink_add_bench(bench_midi
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/MidiBench.cpp
        LIBS stagelink_midi)
endif()
