# Tests of KEVA's voice engine; libebur128 serves as the independent meter.
pkg_check_modules(KEVA_EBUR128 REQUIRED IMPORTED_TARGET libebur128)

stagelink_add_test(keva_dsp_tests REALTIME
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/LoudnessMeterTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/TruePeakLimiterTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SpectralNoiseCleanupTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/VoiceEngineTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/VoiceEngineSplitTest.cpp
    LIBS keva_dsp stagelink_test_support PkgConfig::KEVA_EBUR128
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

# The units built for AVX2 keep their code to themselves (scripts/wide-units).
if(TARGET keva_dsp AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    add_test(NAME keva_wide_units_check COMMAND ${CMAKE_SOURCE_DIR}/scripts/wide-units $<TARGET_OBJECTS:keva_dsp>)
    set_tests_properties(keva_wide_units_check PROPERTIES TIMEOUT 60 LABELS build)
endif()

# The same tests and comparison with the baseline loops, where the machine
# would choose the wide ones: both builds of the engine are checked on one machine.
if(TARGET keva_engine_reference_tests AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    add_test(NAME keva_engine_reference_baseline_tests COMMAND $<TARGET_FILE:keva_engine_reference_tests> --gtest_color=no)
    set_tests_properties(keva_engine_reference_baseline_tests PROPERTIES TIMEOUT 300 ENVIRONMENT KEVA_LANES=baseline)
    add_test(NAME keva_dsp_baseline_tests COMMAND $<TARGET_FILE:keva_dsp_tests> --gtest_color=no)
    set_tests_properties(keva_dsp_baseline_tests PROPERTIES TIMEOUT 120 ENVIRONMENT KEVA_LANES=baseline)
endif()
