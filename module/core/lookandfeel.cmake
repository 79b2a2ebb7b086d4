# The shared JUCE look and feel and the OBS theme colours (JUCE GUI, Qt,
# the OBS front-end API).
if(NOT STAGELINK_RT_ONLY)
    add_library(stagelink_lookandfeel STATIC
        ${CMAKE_CURRENT_LIST_DIR}/LookAndFeel.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ObsTheme.cpp)
    target_include_directories(stagelink_lookandfeel PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(stagelink_lookandfeel PUBLIC
        stagelink_log stagelink_juce OBS::libobs OBS::obs-frontend-api ${STAGELINK_QT_LIBS})
    if(TARGET stagelink_lib)
        target_link_libraries(stagelink_lib PUBLIC stagelink_lookandfeel)
    endif()
endif()
