# Cost of KEVA's block processing over the bare voice engine it drives.
if(STAGELINK_BUILD_KEVA)
    stagelink_add_bench(keva_processor_bench
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/KevaProcessorBench.cpp
        LIBS KEVA)
    if(TARGET keva_processor_bench)
        target_include_directories(keva_processor_bench SYSTEM PRIVATE $<TARGET_PROPERTY:KEVA,INCLUDE_DIRECTORIES>)
    endif()
endif()
