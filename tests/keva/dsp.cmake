# Tests of KEVA's voice engine; libebur128 serves as the independent meter.
pkg_check_modules(KEVA_EBUR128 REQUIRED IMPORTED_TARGET libebur128)

stagelink_add_test(keva_dsp_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/LoudnessMeterTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/TruePeakLimiterTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SpectralNoiseCleanupTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/VoiceEngineTest.cpp
    LIBS keva_dsp stagelink_test_support PkgConfig::KEVA_EBUR128
    LABELS rt
    TIMEOUT 120)

# The live engine against a frozen copy of the engine as it stood before its
# speed work, on the benchmark's material.
stagelink_add_test(keva_engine_reference_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/EngineReferenceTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/frozen/InterSamplePeak.cpp
        ${CMAKE_CURRENT_LIST_DIR}/frozen/KWeighting.cpp
        ${CMAKE_CURRENT_LIST_DIR}/frozen/LoudnessMeter.cpp
        ${CMAKE_CURRENT_LIST_DIR}/frozen/RadixTwoFft.cpp
        ${CMAKE_CURRENT_LIST_DIR}/frozen/SpectralNoiseCleanup.cpp
        ${CMAKE_CURRENT_LIST_DIR}/frozen/TruePeakLimiter.cpp
        ${CMAKE_CURRENT_LIST_DIR}/frozen/VoiceEngine.cpp
    LIBS keva_dsp stagelink_test_support
    TIMEOUT 300)
