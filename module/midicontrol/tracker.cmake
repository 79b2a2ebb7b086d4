# The last-touched plug-in parameter tracker (its history lives in the global settings).
stagelink_add_component(stagelink_tracker
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/LastTouchedParameterTracker.cpp
    DEPS stagelink_settings stagelink_log stagelink_juce)
