# Tests of KEVA's processor and of its three built programs. The versions they
# expect are KEVA's own (the top-level CMakeLists.txt).

# The processor, compiled as the plug-in's shared code (with its own JUCE).
stagelink_add_test(keva_processor_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/processor/AcxStatisticsTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/processor/BlockProcessingTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/processor/FactoryPresetsTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/processor/KevaParametersTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/processor/SlotsAndStateTest.cpp
    LIBS KEVA
    TIMEOUT 120)
if(TARGET keva_processor_tests)
    target_include_directories(keva_processor_tests SYSTEM PRIVATE
        $<TARGET_PROPERTY:KEVA,INCLUDE_DIRECTORIES>)
endif()

# KEVA.vst3 as a host sees it: loaded through the module's own JUCE (VST3
# hosting on), never through KEVA's shared code.
stagelink_add_test(keva_vst3_host_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/builds/Vst3HostTest.cpp ${CMAKE_SOURCE_DIR}/tests/support/TestDesktop.cpp
    LIBS stagelink_juce stagelink_test_support X11
    DEFINITIONS KEVA_VST3_BINARY="$<TARGET_FILE:KEVA_VST3>" KEVA_VERSION_STRING="${KEVA_VERSION}"
    DEPENDS KEVA_VST3
    XVFB
    TIMEOUT 120)

# KEVA.clap through a small host of our own on the same ABI declarations.
stagelink_add_test(keva_clap_host_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/builds/ClapHostTest.cpp
    LIBS ${CMAKE_DL_LIBS} stagelink_test_support
    DEFINITIONS KEVA_CLAP_BINARY="$<TARGET_FILE:KEVA_CLAP>" KEVA_VERSION_STRING="${KEVA_VERSION}"
    DEPENDS KEVA_CLAP
    TIMEOUT 120)

# KEVA.clap's editor embedded into an X11 window of a small host of our own.
stagelink_add_test(keva_clap_gui_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/builds/ClapGuiTest.cpp ${CMAKE_SOURCE_DIR}/tests/support/TestDesktop.cpp
    LIBS ${CMAKE_DL_LIBS} X11
    DEFINITIONS KEVA_CLAP_BINARY="$<TARGET_FILE:KEVA_CLAP>"
    DEPENDS KEVA_CLAP
    XVFB
    TIMEOUT 120)

# The standalone program under a display: starts, shows its window with the
# editor (the screenshot is kept in <build>/artefacts/keva-standalone), quits.
stagelink_add_test(keva_standalone_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/builds/StandaloneTest.cpp ${CMAKE_SOURCE_DIR}/tests/support/TestDesktop.cpp
    LIBS stagelink_juce X11
    DEFINITIONS KEVA_STANDALONE_BINARY="$<TARGET_FILE:KEVA_Standalone>"
        KEVA_STANDALONE_ARTEFACTS="${CMAKE_BINARY_DIR}/artefacts/keva-standalone"
    DEPENDS KEVA_Standalone
    XVFB
    TIMEOUT 120)

# Only the entry points of the plug-in binaries are visible to their hosts.
stagelink_add_test(keva_exported_symbols_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/builds/ExportedSymbolsTest.cpp
    DEFINITIONS KEVA_VST3_BINARY="$<TARGET_FILE:KEVA_VST3>" KEVA_CLAP_BINARY="$<TARGET_FILE:KEVA_CLAP>"
    DEPENDS KEVA_VST3 KEVA_CLAP
    TIMEOUT 60)

# The standalone's window and device manager in the test's process on a JACK
# dummy server: file mode plays a recording through JACK and a JACK client of
# the test reads it back.
stagelink_add_test(keva_standalone_jack_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/builds/StandaloneJackTest.cpp ${CMAKE_SOURCE_DIR}/tests/support/TestDesktop.cpp
    LIBS KEVA X11
    DEFINITIONS KEVA_EDITOR_ARTEFACTS="${CMAKE_BINARY_DIR}/artefacts/keva-standalone"
    XVFB
    TIMEOUT 120)
if(TARGET keva_standalone_jack_tests)
    target_include_directories(keva_standalone_jack_tests SYSTEM PRIVATE
        $<TARGET_PROPERTY:KEVA,INCLUDE_DIRECTORIES>)
endif()
