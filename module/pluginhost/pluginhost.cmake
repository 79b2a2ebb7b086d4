# The plug-in hosts' shared pieces: the known-plug-in list every host shares
# and the sandboxed scanner with its child-process runner.
if(NOT STAGELINK_RT_ONLY)
    add_library(stagelink_pluginhost STATIC
        ${CMAKE_CURRENT_LIST_DIR}/ChildProcessRunner.cpp
        ${CMAKE_CURRENT_LIST_DIR}/OutsideXml.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SandboxedScanner.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SharedPluginList.cpp
        ${CMAKE_CURRENT_LIST_DIR}/UserFileLock.cpp)
    target_include_directories(stagelink_pluginhost PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(stagelink_pluginhost PUBLIC stagelink_log stagelink_settings stagelink_saferead stagelink_juce)
    target_link_libraries(stagelink_lib PUBLIC stagelink_pluginhost)
endif()
