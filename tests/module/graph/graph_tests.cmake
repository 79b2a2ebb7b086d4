if(NOT STAGELINK_RT_ONLY)
    stagelink_add_test(test_graph
        SOURCES
            ${CMAKE_CURRENT_LIST_DIR}/GraphTestMain.cpp
            ${CMAKE_CURRENT_LIST_DIR}/DelayLineTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/DagPartitionerTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ChainSequenceTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/GraphModelTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/RenderTest.cpp
        LIBS stagelink_graph
        TIMEOUT 120)
    stagelink_add_test(test_graph_allocation
        SOURCES
            ${CMAKE_CURRENT_LIST_DIR}/GraphTestMain.cpp
            ${CMAKE_CURRENT_LIST_DIR}/AllocationTest.cpp
        LIBS stagelink_graph
        TIMEOUT 60)
endif()
