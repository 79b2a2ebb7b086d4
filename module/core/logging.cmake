# The module's logger and the module handle: the bottom of everything, in the
# real-time-only build too.
stagelink_add_component(stagelink_log REALTIME
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/Log.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ModuleHandle.cpp
    DEPS stagelink_juce)
