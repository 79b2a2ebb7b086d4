# The single-plug-in host: the hosting processor, its state, the module with
# its multi-core mode, and the OBS glue of the "mirovane_plugin_host" filter.
if(NOT STAGELINK_RT_ONLY)
    target_sources(stagelink_lib PRIVATE
        ${CMAKE_CURRENT_LIST_DIR}/HostAudioProcessor.cpp
        ${CMAKE_CURRENT_LIST_DIR}/HostProcessorState.cpp
        ${CMAKE_CURRENT_LIST_DIR}/LoadFailureBox.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PluginFileVetting.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PluginHost.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PluginHostFilter.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PluginHostKnownList.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PluginHostStateText.cpp)
    target_link_libraries(stagelink_lib PUBLIC stagelink_saferead)
endif()
