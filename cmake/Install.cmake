# Where scripts/install puts the programs for real use, relative to the
# install prefix (the user's home): the module, its scanner program and its
# data in the user's own OBS plug-in folder, KEVA's builds where hosts and the
# shell look for them. `cmake --install build --prefix ~` does it.
set(STAGELINK_INSTALL_PLUGIN_DIR .config/obs-studio/plugins/${PROJECT_NAME})

function(stagelink_install_rules)
    if(TARGET mirovane-stagelink)
        install(TARGETS mirovane-stagelink LIBRARY DESTINATION ${STAGELINK_INSTALL_PLUGIN_DIR}/bin/64bit)
        install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/ DESTINATION ${STAGELINK_INSTALL_PLUGIN_DIR}/data)
    endif()
    if(TARGET mirovane-stagelink_scanner)
        install(TARGETS mirovane-stagelink_scanner RUNTIME DESTINATION ${STAGELINK_INSTALL_PLUGIN_DIR}/bin/64bit)
    endif()
    if(TARGET KEVA_VST3)
        install(DIRECTORY $<GENEX_EVAL:$<TARGET_PROPERTY:KEVA_VST3,JUCE_PLUGIN_ARTEFACT_FILE>> DESTINATION .vst3 USE_SOURCE_PERMISSIONS)
    endif()
    if(TARGET KEVA_CLAP)
        install(FILES $<TARGET_FILE:KEVA_CLAP> DESTINATION .clap)
    endif()
    if(TARGET KEVA_Standalone)
        install(PROGRAMS $<TARGET_FILE:KEVA_Standalone> DESTINATION .local/bin)
    endif()
endfunction()
