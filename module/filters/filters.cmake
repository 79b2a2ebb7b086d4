# The Delay filter's DSP needs only JUCE, so the real-time-only build has it.
stagelink_add_component(stagelink_delay REALTIME
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/Delay.cpp
    DEPS stagelink_juce)

# The device filters' modules: DeviceIo2 through the audio server's clients,
# DeviceIo with a device of its own.
stagelink_add_component(stagelink_device_io
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/DeviceIo.cpp
        ${CMAKE_CURRENT_LIST_DIR}/DeviceIo2.cpp
        ${CMAKE_CURRENT_LIST_DIR}/DeviceIoApp.cpp
        ${CMAKE_CURRENT_LIST_DIR}/DeviceIoStateText.cpp
    DEPS stagelink_audio stagelink_device_panels stagelink_core stagelink_lookandfeel
        stagelink_log stagelink_saferead stagelink_juce)

# What OBS shows (program scene, transition, a source's volume): the device
# filters and the graph host's DeviceIo2 node ask the same questions.
stagelink_add_component(stagelink_scene_queries
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ObsSceneQueries.cpp
    DEPS OBS::libobs OBS::obs-frontend-api)

# The filters' OBS glue.
stagelink_add_component(stagelink_filters
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/DelayFilter.cpp
        ${CMAKE_CURRENT_LIST_DIR}/DeviceFilterGlue.cpp
        ${CMAKE_CURRENT_LIST_DIR}/DeviceIoFilter.cpp
        ${CMAKE_CURRENT_LIST_DIR}/DeviceIo2Filter.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SourceMixer.cpp
    DEPS stagelink_delay stagelink_device_io stagelink_scene_queries stagelink_rtbuffers stagelink_core
        stagelink_log stagelink_juce OBS::libobs OBS::obs-frontend-api)
