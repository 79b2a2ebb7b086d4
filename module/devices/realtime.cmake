# Sources of stagelink_rt that live with the device servers (the library
# itself is defined in module/core/realtime.cmake).
target_sources(stagelink_rt PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/AudioRingBuffer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ChannelMappingState.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SyncBuffer.cpp)
