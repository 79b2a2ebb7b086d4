# KEVA's voice engine: plain C++ with no framework dependency, linked into
# the plug-in builds and the file-mode renderer.
stagelink_add_component(keva_dsp REALTIME
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/CpuLanes.cpp
        ${CMAKE_CURRENT_LIST_DIR}/FileAnalysis.cpp
        ${CMAKE_CURRENT_LIST_DIR}/FileRender.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GainConversions.cpp
        ${CMAKE_CURRENT_LIST_DIR}/HelperThreads.cpp
        ${CMAKE_CURRENT_LIST_DIR}/InterSamplePeak.cpp
        ${CMAKE_CURRENT_LIST_DIR}/KWeighting.cpp
        ${CMAKE_CURRENT_LIST_DIR}/LoudnessMeter.cpp
        ${CMAKE_CURRENT_LIST_DIR}/RadixTwoFft.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SpectralNoiseCleanup.cpp
        ${CMAKE_CURRENT_LIST_DIR}/TruePeakLimiter.cpp
        ${CMAKE_CURRENT_LIST_DIR}/VoiceEngine.cpp)

# The four-lane loops: on x86-64, units of their own built for AVX2 without
# FMA (the same rounding as the baseline units), entered only on machines
# that have AVX2 (CpuLanes.h).
if(TARGET keva_dsp AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(keva_dsp_wide_sources ${CMAKE_CURRENT_LIST_DIR}/GainConversionsWide.cpp ${CMAKE_CURRENT_LIST_DIR}/RadixTwoFftWide.cpp
        ${CMAKE_CURRENT_LIST_DIR}/TruePeakLimiterWide.cpp ${CMAKE_CURRENT_LIST_DIR}/VoiceEngineWide.cpp)
    # The noise cleanup's per-frame loops.
    list(APPEND keva_dsp_wide_sources ${CMAKE_CURRENT_LIST_DIR}/SpectralNoiseCleanupWide.cpp)
    target_sources(keva_dsp PRIVATE ${keva_dsp_wide_sources})
    set_source_files_properties(${keva_dsp_wide_sources} PROPERTIES COMPILE_OPTIONS "-mavx2;-mno-fma;-ffp-contract=off")
    target_compile_definitions(keva_dsp PRIVATE KEVA_WIDE_LANES)
endif()
