# What both plug-in hosts share: the known-plug-in list every host keeps in
# step with, the sandboxed scanner with its child-process runner, and the
# vetting of plug-in files before they are loaded.
stagelink_add_component(stagelink_known_plugins
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/ChildProcessRunner.cpp
        ${CMAKE_CURRENT_LIST_DIR}/OutsideXml.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PluginFileVetting.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PluginListScanning.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SandboxedScanner.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SharedPluginList.cpp
        ${CMAKE_CURRENT_LIST_DIR}/UserFileLock.cpp
    DEPS stagelink_settings stagelink_saferead stagelink_log stagelink_juce)
