# KEVA.clap: a CLAP layer of our own around the same shared code. Only
# clap_entry is exported.
add_library(KEVA_CLAP MODULE
    ${CMAKE_CURRENT_LIST_DIR}/clap/ClapEntry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/clap/ClapEventLoop.cpp
    ${CMAKE_CURRENT_LIST_DIR}/clap/ClapGui.cpp
    ${CMAKE_CURRENT_LIST_DIR}/clap/ClapPluginAdapter.cpp)
# The layer sees the modules' headers through the shared code, as JUCE's own
# format wrappers do, and takes its definitions from its interface.
target_include_directories(KEVA_CLAP PRIVATE ${CMAKE_SOURCE_DIR})
target_include_directories(KEVA_CLAP SYSTEM PRIVATE $<TARGET_PROPERTY:KEVA,INCLUDE_DIRECTORIES>)
target_link_libraries(KEVA_CLAP PRIVATE KEVA juce::juce_recommended_config_flags)
set_target_properties(KEVA_CLAP PROPERTIES
    OUTPUT_NAME KEVA
    PREFIX ""
    SUFFIX ".clap"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/KEVA_artefacts/CLAP
    POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
target_link_options(KEVA_CLAP PRIVATE -Wl,--exclude-libs,ALL -Wl,-Bsymbolic -Wl,--no-undefined
    -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/clap-exports.map)
stagelink_warnings(KEVA_CLAP)
set_property(TARGET KEVA_CLAP APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/clap-exports.map)
add_dependencies(KEVA_All KEVA_CLAP)
