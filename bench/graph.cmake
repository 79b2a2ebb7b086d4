if(NOT STAGELINK_RT_ONLY)
    stagelink_add_bench(bench_graph
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/GraphBench.cpp
        LIBS stagelink_graph)
endif()
