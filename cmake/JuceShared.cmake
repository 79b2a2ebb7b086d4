# The JUCE modules are compiled once per configuration into one static library
# that the module, the scanner, their tests and the benchmarks all link.
# KEVA's plug-in builds compile their own copy: the plug-in client needs
# per-plug-in definitions.

set(STAGELINK_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    $<IF:$<BOOL:${STAGELINK_RT_ONLY}>,JUCE_USE_CURL=0,JUCE_USE_CURL=1>
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_JACK=1
    JUCE_ALSA=1
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LADSPA=0
    JUCE_PLUGINHOST_LV2=0
    JUCE_STANDALONE_APPLICATION=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_USE_DARK_SPLASH_SCREEN=0
    JUCE_MODAL_LOOPS_PERMITTED=0
    JUCE_CATCH_UNHANDLED_EXCEPTIONS=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1)

set(STAGELINK_JUCE_MODULES
    juce::juce_core juce::juce_events juce::juce_data_structures
    juce::juce_graphics juce::juce_gui_basics juce::juce_gui_extra
    juce::juce_audio_basics juce::juce_audio_devices juce::juce_audio_formats
    juce::juce_audio_processors juce::juce_audio_utils juce::juce_dsp)
if(STAGELINK_RT_ONLY)
    set(STAGELINK_JUCE_MODULES
        juce::juce_core juce::juce_events juce::juce_data_structures
        juce::juce_audio_basics juce::juce_dsp)
endif()

add_library(stagelink_juce STATIC)
target_link_libraries(stagelink_juce
    PRIVATE ${STAGELINK_JUCE_MODULES}
    PUBLIC juce::juce_recommended_config_flags Threads::Threads ${CMAKE_DL_LIBS})
target_compile_definitions(stagelink_juce PUBLIC ${STAGELINK_JUCE_DEFINITIONS})
# Consumers see the modules' include paths (as system headers: their warnings
# are not ours) and availability flags, not their sources.
target_include_directories(stagelink_juce SYSTEM
    INTERFACE $<TARGET_PROPERTY:stagelink_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(stagelink_juce
    INTERFACE $<TARGET_PROPERTY:stagelink_juce,COMPILE_DEFINITIONS>)
set_target_properties(stagelink_juce PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
# juce_dsp brings juce_audio_formats along, whose codecs Debian's JUCE does not bundle.
target_link_libraries(stagelink_juce PUBLIC FLAC vorbisfile vorbisenc vorbis ogg)
if(NOT STAGELINK_RT_ONLY)
    target_link_libraries(stagelink_juce PUBLIC
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS z PkgConfig::CURL)
    pkg_check_modules(STAGELINK_LINUX_DEPS REQUIRED IMPORTED_TARGET alsa jack freetype2 fontconfig)
    target_link_libraries(stagelink_juce PUBLIC PkgConfig::STAGELINK_LINUX_DEPS)
endif()
