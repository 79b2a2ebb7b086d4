# Speed of KEVA's voice engine against ffmpeg's loudnorm and libebur128's
# true-peak meter on the same generated speech.
pkg_check_modules(KEVA_BENCH_EBUR128 IMPORTED_TARGET libebur128)
if(STAGELINK_BUILD_KEVA AND TARGET PkgConfig::KEVA_BENCH_EBUR128)
    stagelink_add_bench(keva_engine_bench
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/KevaEngineBench.cpp
        LIBS keva_dsp stagelink_test_support PkgConfig::KEVA_BENCH_EBUR128)
endif()
