# JUCE inside OBS's Qt process and the OBS glue every subsystem may use: the
# lifecycle and message delivery, the OBS log writer, locale, docks, source
# identifiers, what every audio filter tells OBS alike, the module-interface
# window base, the duplicate-installation guard, the settings dialog and the
# log of what a filter refused of its settings and state.
stagelink_add_component(stagelink_core QT
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/DuplicateGuard.cpp
        ${CMAKE_CURRENT_LIST_DIR}/FilterRefusalLog.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GlobalSettingsDialog.cpp
        ${CMAKE_CURRENT_LIST_DIR}/JuceEventLoopBridge.cpp
        ${CMAKE_CURRENT_LIST_DIR}/Lifecycle.cpp
        ${CMAKE_CURRENT_LIST_DIR}/LogSink.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MessagePump.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MirovaneModule.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ObsAudioFilter.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ModuleLocale.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ObsDocks.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ObsSettingsRead.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ObsSourceIdentity.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ObsText.cpp
    DEPS stagelink_log stagelink_settings stagelink_saferead stagelink_lookandfeel stagelink_juce
        OBS::libobs OBS::obs-frontend-api)
