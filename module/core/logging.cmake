# The module's logger, the module handle and the line of its real-time totals: the bottom of everything, in the
# real-time-only build too.
stagelink_add_component(stagelink_log REALTIME
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/Log.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ModuleHandle.cpp
        ${CMAKE_CURRENT_LIST_DIR}/RuntimeCountersLog.cpp
    DEPS stagelink_juce)
