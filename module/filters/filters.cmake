# The Delay filter's DSP needs only JUCE; its OBS glue lives with the module.
add_library(stagelink_delay STATIC ${CMAKE_CURRENT_LIST_DIR}/Delay.cpp)
target_include_directories(stagelink_delay PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(stagelink_delay PUBLIC stagelink_juce)

if(NOT STAGELINK_RT_ONLY)
    target_sources(stagelink_lib PRIVATE
        ${CMAKE_CURRENT_LIST_DIR}/DelayFilter.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SourceMixer.cpp)
    target_link_libraries(stagelink_lib PUBLIC stagelink_delay)
    if(TARGET stagelink_rt)
        target_link_libraries(stagelink_lib PUBLIC stagelink_rt)
    endif()
endif()
