# The clock-bridging buffer, its ring and the channel mapping: lock-free and
# JUCE core/audio-basics only, so the real-time-only build carries them.
stagelink_add_component(stagelink_rtbuffers REALTIME
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/AudioRingBuffer.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ChannelMappingState.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SyncBuffer.cpp
    DEPS stagelink_rt stagelink_juce)
