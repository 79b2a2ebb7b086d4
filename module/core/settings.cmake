# The global settings store and the settings-file locations (libobs).
if(NOT STAGELINK_RT_ONLY)
    add_library(stagelink_settings STATIC
        ${CMAKE_CURRENT_LIST_DIR}/SettingsFile.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GlobalSettings.cpp)
    target_include_directories(stagelink_settings PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(stagelink_settings PUBLIC
        stagelink_log stagelink_juce stagelink_saferead stagelink_mappings stagelink_midistate OBS::libobs)
    if(TARGET stagelink_lib)
        target_link_libraries(stagelink_lib PUBLIC stagelink_settings)
    endif()
endif()
