if(NOT STAGELINK_RT_ONLY)
    target_sources(stagelink_lib PRIVATE
        ${CMAKE_CURRENT_LIST_DIR}/DuplicateGuard.cpp
        ${CMAKE_CURRENT_LIST_DIR}/FrontendEvents.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GlobalSettingsDialog.cpp
        ${CMAKE_CURRENT_LIST_DIR}/JuceEventLoopBridge.cpp
        ${CMAKE_CURRENT_LIST_DIR}/Lifecycle.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MessagePump.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MirovaneModule.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ObsDocks.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ObsSourceIdentity.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ModuleLocale.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ModuleStartup.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SourceRegistry.cpp)
endif()
