# KEVA's voice engine: plain C++ with no framework dependency, linked into
# the plug-in builds and the file-mode renderer.
stagelink_add_component(keva_dsp
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/FileAnalysis.cpp
        ${CMAKE_CURRENT_LIST_DIR}/FileRender.cpp
        ${CMAKE_CURRENT_LIST_DIR}/InterSamplePeak.cpp
        ${CMAKE_CURRENT_LIST_DIR}/KWeighting.cpp
        ${CMAKE_CURRENT_LIST_DIR}/LoudnessMeter.cpp
        ${CMAKE_CURRENT_LIST_DIR}/RadixTwoFft.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SpectralNoiseCleanup.cpp
        ${CMAKE_CURRENT_LIST_DIR}/TruePeakLimiter.cpp
        ${CMAKE_CURRENT_LIST_DIR}/VoiceEngine.cpp)
