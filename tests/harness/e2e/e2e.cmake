if(NOT STAGELINK_RT_ONLY)
    add_library(stagelink-e2e-probe MODULE ${CMAKE_CURRENT_LIST_DIR}/ProbeModule.cpp ${CMAKE_CURRENT_LIST_DIR}/PacketClock.cpp)
    target_link_libraries(stagelink-e2e-probe PRIVATE OBS::libobs OBS::obs-frontend-api ${STAGELINK_QT_LIBS})
    set_target_properties(stagelink-e2e-probe PROPERTIES PREFIX "" AUTOMOC OFF)
    stagelink_warnings(stagelink-e2e-probe)

    # The module as shipped plus a virtual MIDI input the run feeds through a
    # file (STAGELINK_E2E_MIDI_INPUT): a test build only, never installed.
    add_library(mirovane-stagelink-midi-e2e MODULE
        ${CMAKE_SOURCE_DIR}/module/core/root/ObsModuleEntry.cpp
        ${CMAKE_CURRENT_LIST_DIR}/E2eMidiInput.cpp)
    target_link_libraries(mirovane-stagelink-midi-e2e PRIVATE stagelink_lib stagelink_virtual_midi)
    target_compile_definitions(mirovane-stagelink-midi-e2e PRIVATE STAGELINK_E2E_MIDI_INPUT=1)
    stagelink_warnings(mirovane-stagelink-midi-e2e)
    set_target_properties(mirovane-stagelink-midi-e2e PROPERTIES PREFIX "")
    target_link_options(mirovane-stagelink-midi-e2e PRIVATE
        -Wl,--exclude-libs,ALL -Wl,-Bsymbolic -Wl,--no-undefined)

    if(STAGELINK_BUILD_TESTS)
        add_test(NAME obs_end_to_end
            COMMAND ${CMAKE_CURRENT_LIST_DIR}/obs-end-to-end.sh
                $<TARGET_FILE:mirovane-stagelink> ${CMAKE_SOURCE_DIR}/data
                $<TARGET_FILE:stagelink-e2e-probe> ${CMAKE_BINARY_DIR}/e2e)
        set_tests_properties(obs_end_to_end PROPERTIES TIMEOUT 240 RUN_SERIAL TRUE
            ENVIRONMENT "STAGELINK_E2E_ARTEFACTS=${CMAKE_BINARY_DIR}/artefacts/obs-end-to-end")

        # A note from the virtual input switches the program scene.
        add_test(NAME obs_midi_control_end_to_end
            COMMAND ${CMAKE_CURRENT_LIST_DIR}/obs-end-to-end.sh
                $<TARGET_FILE:mirovane-stagelink-midi-e2e> ${CMAKE_SOURCE_DIR}/data
                $<TARGET_FILE:stagelink-e2e-probe> ${CMAKE_BINARY_DIR}/e2e-midi)
        set_tests_properties(obs_midi_control_end_to_end PROPERTIES TIMEOUT 240 RUN_SERIAL TRUE
            ENVIRONMENT "STAGELINK_E2E_SCENARIO=${CMAKE_CURRENT_LIST_DIR}/midi-scene-switch.sh;STAGELINK_E2E_ARTEFACTS=${CMAKE_BINARY_DIR}/artefacts/obs-midi-control")

        # The MIDI control window's two docks: each made once, and back by
        # themselves after a restart on what the first run left; screenshots
        # in artefacts/obs-midi-docks.
        add_test(NAME obs_midi_control_docks_end_to_end
            COMMAND ${CMAKE_CURRENT_LIST_DIR}/obs-midi-docks.sh
                $<TARGET_FILE:mirovane-stagelink> ${CMAKE_SOURCE_DIR}/data
                $<TARGET_FILE:stagelink-e2e-probe> ${CMAKE_BINARY_DIR}/e2e-midi-docks
                ${CMAKE_BINARY_DIR}/artefacts/obs-midi-docks)
        set_tests_properties(obs_midi_control_docks_end_to_end PROPERTIES TIMEOUT 480 RUN_SERIAL TRUE)

        # "Open Filter Graph" on a PluginHost2 filter shows its graph (the
        # screenshot is kept as an artefact), OBS quits with the window open, and
        # the filter's saved graph comes back unchanged.
        add_test(NAME obs_filter_graph_end_to_end
            COMMAND ${CMAKE_CURRENT_LIST_DIR}/obs-end-to-end.sh
                $<TARGET_FILE:mirovane-stagelink> ${CMAKE_SOURCE_DIR}/data
                $<TARGET_FILE:stagelink-e2e-probe> ${CMAKE_BINARY_DIR}/e2e-graph)
        set_tests_properties(obs_filter_graph_end_to_end PROPERTIES TIMEOUT 240 RUN_SERIAL TRUE
            ENVIRONMENT "STAGELINK_E2E_SCENARIO=${CMAKE_CURRENT_LIST_DIR}/filter-graph-window.sh;STAGELINK_MODULE_VERSION=${PROJECT_VERSION};STAGELINK_E2E_ARTEFACTS=${CMAKE_BINARY_DIR}/artefacts/obs-filter-graph")

        # OBS idle for a minute with the module and no device change: the
        # catalog is not rescanned on OBS's UI thread, ALSA's messages stay off
        # OBS's output, and the UI thread's time in device scans is printed
        # beside its goal (artefacts/obs-idle-device-scans/idle-device-scans.txt).
        add_test(NAME obs_idle_device_scans_end_to_end
            COMMAND ${CMAKE_CURRENT_LIST_DIR}/obs-end-to-end.sh
                $<TARGET_FILE:mirovane-stagelink> ${CMAKE_SOURCE_DIR}/data
                $<TARGET_FILE:stagelink-e2e-probe> ${CMAKE_BINARY_DIR}/e2e-idle-scans)
        set_tests_properties(obs_idle_device_scans_end_to_end PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE
            ENVIRONMENT "STAGELINK_E2E_SCENARIO=${CMAKE_CURRENT_LIST_DIR}/idle-device-scans.sh;STAGELINK_E2E_ARTEFACTS=${CMAKE_BINARY_DIR}/artefacts/obs-idle-device-scans")

        # A PluginHost2 graph with the OBS Source and OBS Output nodes in a saved
        # collection: loaded, the helper source adopted (once, not duplicated),
        # saved unchanged, OBS quits cleanly.
        add_test(NAME obs_graph_nodes_end_to_end
            COMMAND ${CMAKE_CURRENT_LIST_DIR}/obs-end-to-end.sh
                $<TARGET_FILE:mirovane-stagelink> ${CMAKE_SOURCE_DIR}/data
                $<TARGET_FILE:stagelink-e2e-probe> ${CMAKE_BINARY_DIR}/e2e-graph-nodes)
        set_tests_properties(obs_graph_nodes_end_to_end PROPERTIES TIMEOUT 240 RUN_SERIAL TRUE
            ENVIRONMENT "STAGELINK_E2E_SCENARIO=${CMAKE_CURRENT_LIST_DIR}/graph-obs-nodes.sh;STAGELINK_MODULE_VERSION=${PROJECT_VERSION}")

        # Both device filters on a looping tone in the program scene, with a
        # JACK server of the run's own: the tone leaves through the JACK device,
        # and the saved collection keeps the filters' settings.
        add_test(NAME obs_device_filters_end_to_end
            COMMAND ${CMAKE_CURRENT_LIST_DIR}/obs-end-to-end.sh
                $<TARGET_FILE:mirovane-stagelink> ${CMAKE_SOURCE_DIR}/data
                $<TARGET_FILE:stagelink-e2e-probe> ${CMAKE_BINARY_DIR}/e2e-device-filters)
        set_tests_properties(obs_device_filters_end_to_end PROPERTIES TIMEOUT 240 RUN_SERIAL TRUE
            ENVIRONMENT "STAGELINK_E2E_SCENARIO=${CMAKE_CURRENT_LIST_DIR}/device-filters-jack.sh")

        # A media source through a PluginHost filter hosting KEVA.vst3: processed,
        # saved, and the saved collection loaded and saved again unchanged.
        if(STAGELINK_BUILD_KEVA)
            add_test(NAME obs_pluginhost_keva_end_to_end
                COMMAND ${CMAKE_CURRENT_LIST_DIR}/pluginhost-keva-end-to-end.sh
                    $<TARGET_FILE:mirovane-stagelink> ${CMAKE_SOURCE_DIR}/data
                    $<TARGET_FILE:stagelink-e2e-probe> ${CMAKE_BINARY_DIR}/e2e-keva $<TARGET_FILE:KEVA_VST3>)
            set_tests_properties(obs_pluginhost_keva_end_to_end PROPERTIES TIMEOUT 480 RUN_SERIAL TRUE)

            # KEVA's PluginHost dock closed and opened again three times, KEVA
            # drawing in it each time, and OBS quit from its UI with the dock
            # open: no X error in OBS's log; screenshots in artefacts/pluginhost-keva-dock.
            add_test(NAME obs_pluginhost_keva_dock_end_to_end
                COMMAND ${CMAKE_CURRENT_LIST_DIR}/obs-pluginhost-keva-dock.sh
                    $<TARGET_FILE:mirovane-stagelink> ${CMAKE_SOURCE_DIR}/data
                    $<TARGET_FILE:stagelink-e2e-probe> ${CMAKE_BINARY_DIR}/e2e-keva-dock $<TARGET_FILE:KEVA_VST3>
                    ${CMAKE_BINARY_DIR}/artefacts/pluginhost-keva-dock)
            set_tests_properties(obs_pluginhost_keva_dock_end_to_end PROPERTIES TIMEOUT 480 RUN_SERIAL TRUE)
        endif()

        # The PluginHost's dock with the gain test plug-in, and OBS restarted
        # on what it saved; screenshots in artefacts/pluginhost-dock.
        add_test(NAME obs_pluginhost_dock_end_to_end
            COMMAND ${CMAKE_CURRENT_LIST_DIR}/obs-pluginhost-dock.sh
                $<TARGET_FILE:mirovane-stagelink> ${CMAKE_SOURCE_DIR}/data
                $<TARGET_FILE:stagelink-e2e-probe> ${CMAKE_BINARY_DIR}/e2e-pluginhost-dock
                ${CMAKE_BINARY_DIR}/artefacts/pluginhost-dock)
        set_tests_properties(obs_pluginhost_dock_end_to_end PROPERTIES TIMEOUT 480 RUN_SERIAL TRUE
            ENVIRONMENT "STAGELINK_TEST_PLUGINS_DIR=${STAGELINK_TEST_PLUGINS_DIR};STAGELINK_SCANNER=$<TARGET_FILE:mirovane-stagelink_scanner>")
    endif()
endif()
