# The JUCE modules are compiled once per configuration into a static library
# that our targets link: stagelink_juce for the module, its tests and the
# benchmarks; the scanner program has one of its own (scanner/scanner.cmake).
# KEVA's plug-in builds compile their own copy: the plug-in client needs
# per-plug-in definitions.

set(STAGELINK_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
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

# stagelink_juce_library(<name> MODULES <juce::module>... [NO_CURL])
#
# A static library of the named JUCE modules (and the modules they depend
# on) with the project's JUCE settings. NO_CURL builds juce_core without its
# URL streams over libcurl, for a program that opens no URL: libcurl-gnutls
# brings some thirty shared libraries whose loading and start-up code every
# start of the program would pay for.
function(stagelink_juce_library name)
    cmake_parse_arguments(J "NO_CURL" "" "MODULES" ${ARGN})
    if(J_NO_CURL OR STAGELINK_RT_ONLY)
        set(curl JUCE_USE_CURL=0)
    else()
        set(curl JUCE_USE_CURL=1)
    endif()
    add_library(${name} STATIC)
    target_link_libraries(${name}
        PRIVATE ${J_MODULES}
        PUBLIC juce::juce_recommended_config_flags Threads::Threads ${CMAKE_DL_LIBS})
    target_compile_definitions(${name} PUBLIC ${STAGELINK_JUCE_DEFINITIONS} ${curl})
    # Consumers see the modules' include paths (as system headers: their warnings
    # are not ours) and availability flags, not their sources.
    target_include_directories(${name} SYSTEM
        INTERFACE $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${name}
        INTERFACE $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
    set_target_properties(${name} PROPERTIES
        POSITION_INDEPENDENT_CODE ON
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    if(juce::juce_audio_formats IN_LIST J_MODULES OR juce::juce_dsp IN_LIST J_MODULES)
        # juce_dsp brings juce_audio_formats along, whose codecs Debian's JUCE does not bundle.
        target_link_libraries(${name} PUBLIC FLAC vorbisfile vorbisenc vorbis ogg)
    endif()
    if(NOT STAGELINK_RT_ONLY)
        target_link_libraries(${name} PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS z)
        if(NOT J_NO_CURL)
            target_link_libraries(${name} PUBLIC PkgConfig::CURL)
        endif()
        if(juce::juce_audio_devices IN_LIST J_MODULES)
            target_link_libraries(${name} PUBLIC PkgConfig::STAGELINK_LINUX_DEPS)
        else()
            target_link_libraries(${name} PUBLIC PkgConfig::STAGELINK_FREETYPE)
        endif()
    endif()
endfunction()

if(NOT STAGELINK_RT_ONLY)
    # What every JUCE copy of ours with all its modules links (KEVA's too).
    pkg_check_modules(STAGELINK_LINUX_DEPS REQUIRED IMPORTED_TARGET alsa jack freetype2 fontconfig)
    # What juce_graphics alone needs.
    pkg_check_modules(STAGELINK_FREETYPE REQUIRED IMPORTED_TARGET freetype2)
endif()

if(STAGELINK_RT_ONLY)
    stagelink_juce_library(stagelink_juce MODULES
        juce::juce_core juce::juce_events juce::juce_data_structures
        juce::juce_audio_basics juce::juce_dsp)
else()
    stagelink_juce_library(stagelink_juce MODULES
        juce::juce_core juce::juce_events juce::juce_data_structures
        juce::juce_graphics juce::juce_gui_basics juce::juce_gui_extra
        juce::juce_audio_basics juce::juce_audio_devices juce::juce_audio_formats
        juce::juce_audio_processors juce::juce_audio_utils juce::juce_dsp)
endif()
