# The update check: asks the release service for a newer build once OBS has
# finished loading. stagelink_settings locates the "version" settings file.
stagelink_add_component(stagelink_update
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/UpdateCheck.cpp
        ${CMAKE_CURRENT_LIST_DIR}/UpdateCheckBuildInfo.cpp
        ${CMAKE_CURRENT_LIST_DIR}/UpdateCheckDefaults.cpp
        ${CMAKE_CURRENT_LIST_DIR}/UpdateCheckManifest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/UpdateCheckPrompt.cpp
        ${CMAKE_CURRENT_LIST_DIR}/UpdateCheckRequest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/UpdateCheckTimestamp.cpp
        ${CMAKE_CURRENT_LIST_DIR}/UpdateCheckVersionFile.cpp
    DEPS stagelink_log stagelink_juce stagelink_saferead stagelink_settings)

# This build's timestamp, in UTC; string(TIMESTAMP) honours SOURCE_DATE_EPOCH
# for reproducible builds. Only one source sees it, so a new configure time
# recompiles one file.
string(TIMESTAMP STAGELINK_UPDATE_BUILD_TIMESTAMP "%Y%m%d-%H%M%S" UTC)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/UpdateCheckBuildInfo.cpp PROPERTIES
    COMPILE_DEFINITIONS "STAGELINK_UPDATE_BUILD_TIMESTAMP=\"${STAGELINK_UPDATE_BUILD_TIMESTAMP}\"")
