# Speed of KEVA's voice engine against ffmpeg's loudnorm and libebur128's
# true-peak meter on the same generated speech.
pkg_check_modules(KEVA_BENCH_EBUR128 IMPORTED_TARGET libebur128)
if(STAGELINK_BUILD_KEVA AND TARGET PkgConfig::KEVA_BENCH_EBUR128)
    stagelink_add_bench(keva_engine_bench
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/KevaEngineBench.cpp
        LIBS keva_dsp stagelink_test_support PkgConfig::KEVA_BENCH_EBUR128)
endif()
# File mode's whole-file wait (load, process, export) against ffmpeg's loudnorm
# doing decode, filter and encode on the same file.
if(STAGELINK_BUILD_KEVA)
    stagelink_add_bench(keva_file_render_bench
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/KevaFileRenderBench.cpp
        LIBS KEVA)
    if(TARGET keva_file_render_bench)
        target_include_directories(keva_file_render_bench SYSTEM PRIVATE $<TARGET_PROPERTY:KEVA,INCLUDE_DIRECTORIES>)
    endif()
endif()
