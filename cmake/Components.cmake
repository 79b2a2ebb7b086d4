# stagelink_add_component(<name> [REALTIME] [INTERFACE] [QT] SOURCES ... DEPS ... [PRIVATE_DEPS ...])
#
# The one way to add a library of our own code. Every folder fragment calls it:
#   - REALTIME: also built in the real-time-only (sanitizer) build; its DEPS
#     must then be REALTIME components or stagelink_juce too. Anything else is
#     left out of that build, so no fragment needs an if (TARGET ...) check.
#   - INTERFACE: the sources are handed to whoever links it (KEVA's processor,
#     compiled inside the plug-in's shared-code target with its own JUCE).
#   - QT: Qt code (moc runs over it; Qt's keywords are off, as libobs wants).
#   - DEPS are linked PUBLIC, PRIVATE_DEPS privately; they may name
#     components of folders that are entered later.
# A component defined under module/ becomes part of the OBS module and of
# stagelink_lib (module/CMakeLists.txt gathers them after every folder).
function(stagelink_add_component name)
    cmake_parse_arguments(C "REALTIME;INTERFACE;QT" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
    if(STAGELINK_RT_ONLY AND NOT C_REALTIME)
        return()
    endif()
    if(C_INTERFACE)
        add_library(${name} INTERFACE)
        target_sources(${name} INTERFACE ${C_SOURCES})
        target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR} ${STAGELINK_GENERATED_DIR})
        target_link_libraries(${name} INTERFACE ${C_DEPS})
        set_property(TARGET ${name} PROPERTY STAGELINK_OWN_SOURCES ${C_SOURCES})
    else()
        add_library(${name} STATIC ${C_SOURCES})
        target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${STAGELINK_GENERATED_DIR})
        target_link_libraries(${name} PUBLIC ${C_DEPS} PRIVATE ${C_PRIVATE_DEPS})
        stagelink_warnings(${name})
        if(C_QT)
            target_link_libraries(${name} PUBLIC ${STAGELINK_QT_LIBS})
            target_compile_definitions(${name} PUBLIC QT_NO_KEYWORDS)
            set_target_properties(${name} PROPERTIES AUTOMOC ON)
        endif()
    endif()
    string(FIND "${CMAKE_CURRENT_LIST_DIR}/" "${CMAKE_SOURCE_DIR}/module/" at)
    if(at EQUAL 0)
        set_property(GLOBAL APPEND PROPERTY STAGELINK_MODULE_COMPONENTS ${name})
    endif()
endfunction()

# Warnings for a target built only from our own sources (components, tests,
# benchmarks, helper programs). JUCE's headers come in as system headers, so
# what is printed is ours.
set(STAGELINK_WARNINGS -Wall -Wextra)
function(stagelink_warnings target)
    target_compile_options(${target} PRIVATE ${STAGELINK_WARNINGS})
endfunction()

# stagelink_warn_linked_sources(<target> <interface component>...): the same
# for the sources that INTERFACE components hand to a target that also
# compiles JUCE's own (KEVA's plug-in builds), whose warnings are not ours.
function(stagelink_warn_linked_sources target)
    foreach(component IN LISTS ARGN)
        if(TARGET ${component})
            get_property(sources TARGET ${component} PROPERTY STAGELINK_OWN_SOURCES)
            if(sources)
                set_property(SOURCE ${sources} TARGET_DIRECTORY ${target}
                    APPEND PROPERTY COMPILE_OPTIONS ${STAGELINK_WARNINGS})
            endif()
        endif()
    endforeach()
endfunction()
