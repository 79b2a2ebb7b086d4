# One fuzz target per reader of outside input, each with a seed corpus in
# corpus/<name>. scripts/fuzz builds them with libFuzzer (clang, ASan, UBSan);
# the ordinary build replays each corpus as a test.
stagelink_add_fuzz(safe_json REALTIME SOURCES ${CMAKE_CURRENT_LIST_DIR}/SafeJsonFuzz.cpp LIBS stagelink_saferead)
stagelink_add_fuzz(safe_xml REALTIME SOURCES ${CMAKE_CURRENT_LIST_DIR}/SafeXmlFuzz.cpp LIBS stagelink_saferead)
# The safe XML layer against JUCE's reader, which reads after it in juce::PropertiesFile.
stagelink_add_fuzz(xml_differential REALTIME SOURCES ${CMAKE_CURRENT_LIST_DIR}/XmlDifferentialFuzz.cpp LIBS stagelink_saferead)
stagelink_add_fuzz(midi_client_state REALTIME SOURCES ${CMAKE_CURRENT_LIST_DIR}/MidiClientStateFuzz.cpp LIBS stagelink_midistate)
stagelink_add_fuzz(channel_mapping REALTIME SOURCES ${CMAKE_CURRENT_LIST_DIR}/ChannelMappingFuzz.cpp LIBS stagelink_rtbuffers stagelink_saferead)
stagelink_add_fuzz(mapping_json REALTIME SOURCES ${CMAKE_CURRENT_LIST_DIR}/MappingJsonFuzz.cpp LIBS stagelink_mappings)
stagelink_add_fuzz(target_tokens REALTIME SOURCES ${CMAKE_CURRENT_LIST_DIR}/TargetTokensFuzz.cpp LIBS stagelink_mappings)
# The text form alone: the rest of stagelink_audio is not needed here.
stagelink_add_fuzz(audio_client_state REALTIME
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/AudioClientStateFuzz.cpp ${CMAKE_SOURCE_DIR}/module/devices/AudioClientState.cpp
    LIBS stagelink_saferead)
# What the Delay and the Source Mixer read of their settings; the reader alone,
# with libobs's own settings object.
stagelink_add_fuzz(obs_settings
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ObsSettingsFuzz.cpp ${CMAKE_SOURCE_DIR}/module/core/ObsSettingsRead.cpp
    LIBS stagelink_saferead OBS::libobs)
stagelink_add_fuzz(update_reply SOURCES ${CMAKE_CURRENT_LIST_DIR}/UpdateReplyFuzz.cpp LIBS stagelink_update)
stagelink_add_fuzz(settings_payloads SOURCES ${CMAKE_CURRENT_LIST_DIR}/SettingsPayloadsFuzz.cpp LIBS stagelink_settings)
if(STAGELINK_BUILD_KEVA)
    stagelink_add_fuzz(keva_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/KevaStateFuzz.cpp LIBS KEVA
        SYSTEM_INCLUDES $<TARGET_PROPERTY:KEVA,INCLUDE_DIRECTORIES>)
    # File mode's checks and load job on a recording file, with the float WAV writer as the round trip.
    stagelink_add_fuzz(keva_recording_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/KevaRecordingFileFuzz.cpp LIBS KEVA
        SYSTEM_INCLUDES $<TARGET_PROPERTY:KEVA,INCLUDE_DIRECTORIES>)
    # Recording files of known samples with damaged lengths: the loaded frames are the file's audio.
    stagelink_add_fuzz(keva_recording_frames SOURCES ${CMAKE_CURRENT_LIST_DIR}/KevaRecordingFramesFuzz.cpp LIBS KEVA
        SYSTEM_INCLUDES $<TARGET_PROPERTY:KEVA,INCLUDE_DIRECTORIES>)
    # KEVA's CLAP layer compiled into the target, driven as a host drives it:
    # parameter texts (round trip through value-to-text) and state streams
    # (round trip through save).
    set(keva_clap_layer
        ${CMAKE_SOURCE_DIR}/keva/builds/clap/ClapEntry.cpp ${CMAKE_SOURCE_DIR}/keva/builds/clap/ClapEventLoop.cpp
        ${CMAKE_SOURCE_DIR}/keva/builds/clap/ClapGui.cpp ${CMAKE_SOURCE_DIR}/keva/builds/clap/ClapPluginAdapter.cpp)
    stagelink_add_fuzz(keva_clap_param_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/KevaClapParamTextFuzz.cpp ${keva_clap_layer}
        LIBS KEVA SYSTEM_INCLUDES $<TARGET_PROPERTY:KEVA,INCLUDE_DIRECTORIES>)
    stagelink_add_fuzz(keva_clap_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/KevaClapStateFuzz.cpp ${keva_clap_layer}
        LIBS KEVA SYSTEM_INCLUDES $<TARGET_PROPERTY:KEVA,INCLUDE_DIRECTORIES>)
    # The MP3 frame check, and JUCE's MP3 decoder on every stream the check lets through.
    # KEVA standalone's settings file, its plug-in state and its round trip.
    stagelink_add_fuzz(keva_standalone_settings SOURCES ${CMAKE_CURRENT_LIST_DIR}/KevaStandaloneSettingsFuzz.cpp LIBS KEVA
        SYSTEM_INCLUDES $<TARGET_PROPERTY:KEVA,INCLUDE_DIRECTORIES>)
    stagelink_add_fuzz(mp3_frames SOURCES ${CMAKE_CURRENT_LIST_DIR}/Mp3FramesFuzz.cpp LIBS KEVA
        SYSTEM_INCLUDES $<TARGET_PROPERTY:KEVA,INCLUDE_DIRECTORIES>)
endif()
# The plug-in hosts' readers: the scanner program's answer (read back through
# the scanner's own writer) and the shared known-plug-in list file.
stagelink_add_fuzz(scan_result
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScanResultFuzz.cpp ${CMAKE_SOURCE_DIR}/scanner/ScanDocument.cpp
    LIBS stagelink_known_plugins)
stagelink_add_fuzz(stored_plugin_list SOURCES ${CMAKE_CURRENT_LIST_DIR}/StoredPluginListFuzz.cpp LIBS stagelink_known_plugins)
# The shared list's settings file as SharedPluginList opens and writes it.
stagelink_add_fuzz(shared_settings SOURCES ${CMAKE_CURRENT_LIST_DIR}/SharedSettingsFuzz.cpp LIBS stagelink_known_plugins)
# The device filters' state texts: the reader and writer alone.
stagelink_add_fuzz(device_filter_state REALTIME
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeviceFilterStateFuzz.cpp ${CMAKE_SOURCE_DIR}/module/filters/DeviceIoStateText.cpp
        ${CMAKE_SOURCE_DIR}/module/devices/AudioClientState.cpp
    LIBS stagelink_rtbuffers stagelink_saferead)
# What of a scene collection picks a device filter's devices and channels: the
# settings' state texts, the device setup in JUCE's device manager (fake
# devices only) and the routing of a block.
stagelink_add_fuzz(device_setup
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeviceSetupFuzz.cpp ${CMAKE_SOURCE_DIR}/module/filters/DeviceIoStateText.cpp
        ${CMAKE_SOURCE_DIR}/module/devices/AudioClientState.cpp
    LIBS stagelink_rtbuffers stagelink_saferead stagelink_juce OBS::libobs)
# MIDI bytes as a device sends them, through JUCE's parser of device bytes
# into the input queue, MIDI control's matching and the monitor's text.
stagelink_add_fuzz(midi_input
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/MidiInputFuzz.cpp ${CMAKE_SOURCE_DIR}/module/midicontrol/MidiControlMonitorText.cpp
    LIBS stagelink_midicontrol)
# Names libobs hands to the module, read as text and as side-chain settings.
stagelink_add_fuzz(obs_names
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ObsNamesFuzz.cpp ${CMAKE_SOURCE_DIR}/module/core/ObsText.cpp
        ${CMAKE_SOURCE_DIR}/module/core/ObsSettingsRead.cpp
    LIBS stagelink_saferead stagelink_juce OBS::libobs)
