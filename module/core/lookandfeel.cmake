# The shared JUCE look and feel and the OBS theme colours (JUCE GUI, Qt,
# the OBS front-end API).
stagelink_add_component(stagelink_lookandfeel QT
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/LookAndFeel.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ObsTheme.cpp
    DEPS stagelink_log stagelink_juce OBS::libobs OBS::obs-frontend-api)
