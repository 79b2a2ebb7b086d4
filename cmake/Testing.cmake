# stagelink_add_test(<name> SOURCES ... LIBS ... [LABELS ...] [XVFB] [SERIAL] [ATTEMPTS n] [TIMEOUT s] [REALTIME]
#                    [DEFINITIONS ...] [DEPENDS ...])
# One GoogleTest executable registered as one ctest test, named
# <what>_tests. Tests are left out of the real-time-only build unless
# REALTIME (which also labels them rt, the sanitizer pass's label).
# DEFINITIONS are compile definitions of the test program (paths of built
# binaries it opens, say); DEPENDS are targets built before it. XVFB runs it with a
# private X display (libobs and anything that draws need one). SERIAL runs it
# alone: for tests that measure real-time behaviour of live device threads.
# ATTEMPTS n passes when one of n runs passes, each failure printed: only for
# such measurements, which a busy machine can starve now and then.
function(stagelink_add_test name)
    if(NOT STAGELINK_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(T "XVFB;SERIAL;REALTIME" "TIMEOUT;ATTEMPTS" "SOURCES;LIBS;LABELS;ENV;DEFINITIONS;DEPENDS" ${ARGN})
    if(STAGELINK_RT_ONLY AND NOT T_REALTIME)
        return()
    endif()
    if(T_REALTIME)
        list(APPEND T_LABELS rt)
    endif()
    add_executable(${name} ${T_SOURCES})
    stagelink_warnings(${name})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
    if(T_DEFINITIONS)
        target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
    endif()
    if(T_DEPENDS)
        add_dependencies(${name} ${T_DEPENDS})
    endif()
    if(NOT T_LIBS MATCHES "GTest::gtest_main|stagelink_qt_test_main" AND NOT T_SOURCES MATCHES "[Mm]ain\\.cpp")
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
    endif()
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests ${STAGELINK_GENERATED_DIR})
    set(command $<TARGET_FILE:${name}>)
    if(T_XVFB)
        set(command ${CMAKE_SOURCE_DIR}/tests/harness/with-display.sh $<TARGET_FILE:${name}>)
    endif()
    if(T_ATTEMPTS)
        set(command ${CMAKE_SOURCE_DIR}/tests/harness/attempts.sh ${T_ATTEMPTS} ${command})
    endif()
    add_test(NAME ${name} COMMAND ${command} --gtest_color=no)
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 600)
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
    if(T_SERIAL)
        set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
    endif()
    if(T_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
    endif()
    if(T_ENV)
        set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}")
    endif()
endfunction()

# stagelink_add_bench(<name> SOURCES ... LIBS ...): a Google Benchmark program,
# named <what>_bench. Benchmarks are built with everything else (never in the
# real-time-only build) but run only by scripts/bench.
function(stagelink_add_bench name)
    if(NOT STAGELINK_BUILD_BENCH OR STAGELINK_SANITIZE OR STAGELINK_RT_ONLY)
        return()
    endif()
    cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${B_SOURCES})
    target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
    stagelink_warnings(${name})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/bench ${STAGELINK_GENERATED_DIR})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
