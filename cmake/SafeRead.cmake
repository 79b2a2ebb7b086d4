# stagelink_add_saferead(<target> <PRIVATE|INTERFACE>): compiles the JUCE half
# of the safe reading layer (saferead/) into <target>, against whatever JUCE
# that target carries, and links the JUCE-free core. INTERFACE hands the
# sources on to the targets linking <target> (KEVA's processor library does
# so for the plug-in's shared code).
function(stagelink_add_saferead target scope)
    set(_dir ${CMAKE_SOURCE_DIR}/saferead)
    target_sources(${target} ${scope}
        ${_dir}/SafeText.cpp
        ${_dir}/SafeJson.cpp
        ${_dir}/SafeXml.cpp
        ${_dir}/SafeSettingsFile.cpp)
    if(scope STREQUAL "PRIVATE")
        target_link_libraries(${target} PUBLIC stagelink_saferead_core)
        target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    else()
        target_link_libraries(${target} INTERFACE stagelink_saferead_core)
        target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    endif()
endfunction()
