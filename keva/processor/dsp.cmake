# KEVA's voice engine: plain C++ with no framework dependency, linked into
# the plug-in builds and the file-mode renderer.
if(NOT TARGET keva_dsp)
    add_library(keva_dsp STATIC
        ${CMAKE_CURRENT_LIST_DIR}/InterSamplePeak.cpp
        ${CMAKE_CURRENT_LIST_DIR}/KWeighting.cpp
        ${CMAKE_CURRENT_LIST_DIR}/LoudnessMeter.cpp
        ${CMAKE_CURRENT_LIST_DIR}/RadixTwoFft.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SpectralNoiseCleanup.cpp
        ${CMAKE_CURRENT_LIST_DIR}/TruePeakLimiter.cpp
        ${CMAKE_CURRENT_LIST_DIR}/VoiceEngine.cpp)
    target_include_directories(keva_dsp PUBLIC ${CMAKE_SOURCE_DIR})
    target_compile_options(keva_dsp PRIVATE -Wall -Wextra)
endif()
