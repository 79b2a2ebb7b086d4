stagelink_add_bench(graph_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/GraphBench.cpp
    LIBS stagelink_graph)
