# The last-touched plug-in parameter tracker (global settings for its history).
if(NOT STAGELINK_RT_ONLY)
    add_library(stagelink_tracker STATIC ${CMAKE_CURRENT_LIST_DIR}/LastTouchedParameterTracker.cpp)
    target_include_directories(stagelink_tracker PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(stagelink_tracker PUBLIC stagelink_settings stagelink_log stagelink_juce)
    if(TARGET stagelink_lib)
        target_link_libraries(stagelink_lib PUBLIC stagelink_tracker)
    endif()
endif()
