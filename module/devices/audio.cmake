# The audio device server, its clients and the JUCE device façade. Needs
# JUCE's audio devices and libobs (the "OBS Audio" device reads the OBS audio
# format), so it stays out of the real-time-only build.
stagelink_add_component(stagelink_audio
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/AudioClientState.cpp
        ${CMAKE_CURRENT_LIST_DIR}/AudioClient.cpp
        ${CMAKE_CURRENT_LIST_DIR}/AudioDeviceHandler.cpp
        ${CMAKE_CURRENT_LIST_DIR}/AudioServer.cpp
        ${CMAKE_CURRENT_LIST_DIR}/LibraryMessages.cpp
        ${CMAKE_CURRENT_LIST_DIR}/AudioServerCatalog.cpp
        ${CMAKE_CURRENT_LIST_DIR}/DeviceListWatch.cpp
        ${CMAKE_CURRENT_LIST_DIR}/JackAudioIODevice.cpp
        ${CMAKE_CURRENT_LIST_DIR}/JackAudioIODeviceType.cpp
        ${CMAKE_CURRENT_LIST_DIR}/JackClientLink.cpp
        ${CMAKE_CURRENT_LIST_DIR}/JackPorts.cpp
        ${CMAKE_CURRENT_LIST_DIR}/JackRequestBound.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ModuleAudioIODeviceType.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ModuleAudioServerDevice.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ModuleOBSAudioDevice.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ModuleDeviceManager.cpp
    DEPS stagelink_rtbuffers stagelink_rt stagelink_midi stagelink_log stagelink_juce stagelink_saferead OBS::libobs)
