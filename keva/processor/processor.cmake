# KEVA's processor, parameters, presets and state. The sources are compiled
# into the plug-in's shared-code target (keva/builds), which carries the
# per-plug-in JUCE configuration, so they are handed over as an interface
# library rather than built here.
stagelink_add_component(keva_processor INTERFACE
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/AcxStatistics.cpp
        ${CMAKE_CURRENT_LIST_DIR}/FactoryPresets.cpp
        ${CMAKE_CURRENT_LIST_DIR}/FileJobs.cpp
        ${CMAKE_CURRENT_LIST_DIR}/KevaParameters.cpp
        ${CMAKE_CURRENT_LIST_DIR}/KevaProcessor.cpp
        ${CMAKE_CURRENT_LIST_DIR}/KevaProcessorAudio.cpp
        ${CMAKE_CURRENT_LIST_DIR}/KevaStateReader.cpp
        ${CMAKE_CURRENT_LIST_DIR}/RecordingFrames.cpp
    DEPS keva_dsp)
# The plug-in's state is outside input: read through the safe reading layer,
# compiled into the shared code with the plug-in's own JUCE.
if(TARGET keva_processor)
    stagelink_add_saferead(keva_processor INTERFACE)
endif()
