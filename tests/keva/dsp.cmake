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
