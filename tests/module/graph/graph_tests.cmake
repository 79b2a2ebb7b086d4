stagelink_add_test(graph_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/GraphTestMain.cpp
        ${CMAKE_CURRENT_LIST_DIR}/DelayLineTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/DagPartitionerTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ChainSequenceTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GraphModelTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/RenderTest.cpp
    LIBS stagelink_graph stagelink_test_support
    TIMEOUT 120)
stagelink_add_test(graph_allocation_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/GraphTestMain.cpp
        ${CMAKE_CURRENT_LIST_DIR}/AllocationTest.cpp
    LIBS stagelink_graph stagelink_allocation_audit
    TIMEOUT 60)
