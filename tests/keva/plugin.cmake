# Tests of KEVA's processor and of its three built programs.

# The processor, compiled as the plug-in's shared code (with its own JUCE).
stagelink_add_test(keva_processor_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/processor/AcxStatisticsTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/processor/BlockProcessingTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/processor/FactoryPresetsTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/processor/KevaParametersTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/processor/SlotsAndStateTest.cpp
    LIBS KEVA
    TIMEOUT 120)
if(TARGET keva_processor_tests)
    target_include_directories(keva_processor_tests PRIVATE
        $<TARGET_PROPERTY:KEVA,INCLUDE_DIRECTORIES>)
endif()
