stagelink_add_bench(saferead_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/SafeReadBench.cpp
    LIBS stagelink_mappings stagelink_saferead)
