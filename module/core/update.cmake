# The update check: asks the release service for a newer build once OBS has
# finished loading.
if(NOT STAGELINK_RT_ONLY)
    add_library(stagelink_update STATIC
        ${CMAKE_CURRENT_LIST_DIR}/UpdateCheck.cpp
        ${CMAKE_CURRENT_LIST_DIR}/UpdateCheckBuildInfo.cpp
        ${CMAKE_CURRENT_LIST_DIR}/UpdateCheckDefaults.cpp
        ${CMAKE_CURRENT_LIST_DIR}/UpdateCheckManifest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/UpdateCheckPrompt.cpp
        ${CMAKE_CURRENT_LIST_DIR}/UpdateCheckRequest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/UpdateCheckTimestamp.cpp
        ${CMAKE_CURRENT_LIST_DIR}/UpdateCheckVersionFile.cpp)
    target_include_directories(stagelink_update PUBLIC ${CMAKE_SOURCE_DIR})
    # stagelink_settings locates the "version" settings file (libobs).
    target_link_libraries(stagelink_update PUBLIC stagelink_log stagelink_juce stagelink_saferead stagelink_settings)

    # This build's timestamp, in UTC; string(TIMESTAMP) honours SOURCE_DATE_EPOCH
    # for reproducible builds. Only one source sees it, so a new configure time
    # recompiles one file.
    string(TIMESTAMP STAGELINK_UPDATE_BUILD_TIMESTAMP "%Y%m%d-%H%M%S" UTC)
    set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/UpdateCheckBuildInfo.cpp PROPERTIES
        COMPILE_DEFINITIONS
        "STAGELINK_UPDATE_BUILD_TIMESTAMP=\"${STAGELINK_UPDATE_BUILD_TIMESTAMP}\";STAGELINK_UPDATE_MODULE_VERSION=\"${PROJECT_VERSION}\"")

    if(TARGET stagelink_lib)
        target_link_libraries(stagelink_lib PUBLIC stagelink_update)
    endif()
endif()
