# Cost of KEVA's block processing over the bare voice engine it drives.
if(TARGET KEVA)
    stagelink_add_bench(keva_processor_bench
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/KevaProcessorBench.cpp
        LIBS KEVA)
    target_include_directories(keva_processor_bench PRIVATE $<TARGET_PROPERTY:KEVA,INCLUDE_DIRECTORIES>)
endif()
