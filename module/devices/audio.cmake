# The audio device server, its clients and the JUCE device façade. Needs
# JUCE's audio devices and libobs (the "OBS Audio" device reads the OBS audio
# format), so it stays out of the real-time-only build.
if(NOT STAGELINK_RT_ONLY)
    add_library(stagelink_audio STATIC
        ${CMAKE_CURRENT_LIST_DIR}/AudioClientState.cpp
        ${CMAKE_CURRENT_LIST_DIR}/AudioClient.cpp
        ${CMAKE_CURRENT_LIST_DIR}/AudioDeviceHandler.cpp
        ${CMAKE_CURRENT_LIST_DIR}/AudioServer.cpp
        ${CMAKE_CURRENT_LIST_DIR}/AudioServerCatalog.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ModuleAudioIODeviceType.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ModuleAudioServerDevice.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ModuleOBSAudioDevice.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ModuleDeviceManager.cpp)
    target_include_directories(stagelink_audio PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(stagelink_audio PUBLIC
        stagelink_rt stagelink_midi stagelink_log stagelink_juce stagelink_saferead OBS::libobs)

    if(TARGET stagelink_lib)
        target_link_libraries(stagelink_lib PUBLIC stagelink_audio)
    endif()
endif()
