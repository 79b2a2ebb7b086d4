# The Delay filter's DSP needs only JUCE, so the real-time-only build has it.
stagelink_add_component(stagelink_delay REALTIME
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/Delay.cpp
    DEPS stagelink_juce)

# The filters' OBS glue.
stagelink_add_component(stagelink_filters
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/DelayFilter.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SourceMixer.cpp
    DEPS stagelink_delay stagelink_rtbuffers stagelink_core stagelink_log stagelink_juce OBS::libobs)
