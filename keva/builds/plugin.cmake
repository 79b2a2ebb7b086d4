# KEVA's VST3 and standalone builds. The shared-code target KEVA compiles its
# own copy of JUCE with the plug-in client's per-plug-in settings, so it must
# never be linked together with stagelink_juce.
juce_add_plugin(KEVA
    PRODUCT_NAME "KEVA"
    PLUGIN_NAME "KEVA"
    COMPANY_NAME "Ondrel Audio"
    COMPANY_WEBSITE "https://ondrel.audio/keva"
    BUNDLE_ID "audio.ondrel.keva"
    DESCRIPTION "Voice leveler & finisher for podcast and YouTube"
    PLUGIN_MANUFACTURER_CODE Ndrl
    PLUGIN_CODE Keva
    VERSION ${KEVA_VERSION}
    FORMATS VST3 Standalone
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    VST3_CATEGORIES Fx Dynamics
    COPY_PLUGIN_AFTER_BUILD FALSE)

target_compile_definitions(KEVA PUBLIC
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_USE_DARK_SPLASH_SCREEN=0
    JUCE_MODAL_LOOPS_PERMITTED=0
    # The standalone offers JACK (and PipeWire's JACK) beside ALSA; JUCE loads
    # the JACK library when it lists devices, so the VST3 needs none.
    JUCE_JACK=1
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_ALSA=1)

target_link_libraries(KEVA
    PRIVATE
        keva_processor
        juce::juce_audio_utils
        juce::juce_dsp
        juce::juce_recommended_config_flags
    PUBLIC
        keva_dsp
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS z FLAC vorbisfile vorbisenc vorbis ogg
        PkgConfig::STAGELINK_LINUX_DEPS
        Threads::Threads ${CMAKE_DL_LIBS})

# The editor's sources reach the shared code the same way as the
# processor's: as an interface library of that name (keva/editor).
if(TARGET keva_editor)
    target_link_libraries(KEVA PRIVATE keva_editor)
endif()
stagelink_warn_linked_sources(KEVA keva_processor keva_editor)

# The VST3 module may share a process with other JUCE code (the OBS module's
# plug-in hosts): keep every symbol but the VST3 entry points private and
# bind its own references to its own copy.
target_link_options(KEVA_VST3 PRIVATE -Wl,--exclude-libs,ALL -Wl,-Bsymbolic
    -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/vst3-exports.map)
set_property(TARGET KEVA_VST3 APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/vst3-exports.map)

# The exported factory is KEVA's own, passing JUCE's through, so that every
# editor view gets a run loop object of its own (see Vst3ViewRunLoops.cpp).
target_compile_definitions(KEVA_VST3 PRIVATE GetPluginFactory=kevaJuceGetPluginFactory)
target_sources(KEVA_VST3 PRIVATE ${CMAKE_CURRENT_LIST_DIR}/vst3/Vst3ViewRunLoops.cpp)

# The standalone program's settings file is checked before JUCE's standalone
# application reads it.
target_sources(KEVA_Standalone PRIVATE ${CMAKE_CURRENT_LIST_DIR}/StandaloneSettingsCheck.cpp)
