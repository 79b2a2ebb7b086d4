# mirovane-stagelink_scanner: scans one plug-in file in a process of its own
# for the module's sandboxed scanner. Built beside the module's library,
# where the module looks for it.
#
# It starts once per scanned file, so it carries only what a scan uses: a
# JUCE copy of its own with the plug-in hosting modules and no libcurl, and
# no shared library it does not call (--as-needed).
stagelink_juce_library(stagelink_juce_scanner NO_CURL MODULES juce::juce_audio_processors)
add_executable(mirovane-stagelink_scanner
    ${CMAKE_CURRENT_LIST_DIR}/ScannerMain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ScanDocument.cpp)
stagelink_warnings(mirovane-stagelink_scanner)
target_include_directories(mirovane-stagelink_scanner PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(mirovane-stagelink_scanner PRIVATE stagelink_juce_scanner)
stagelink_add_saferead(mirovane-stagelink_scanner PRIVATE)
set_target_properties(mirovane-stagelink_scanner PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/module)
target_link_options(mirovane-stagelink_scanner PRIVATE -Wl,--as-needed)
# Its relative relocations (vtables, JUCE's tables) packed into a few kilobytes
# (DT_RELR) instead of half a megabyte the loader reads at every start; the
# program stays position-independent.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" STAGELINK_LINKER_PACKS_RELOCS)
if(STAGELINK_LINKER_PACKS_RELOCS)
    target_link_options(mirovane-stagelink_scanner PRIVATE -Wl,-z,pack-relative-relocs)
endif()
# Building the module builds the program it starts.
add_dependencies(mirovane-stagelink mirovane-stagelink_scanner)
