# stagelink_add_test(<name> SOURCES ... LIBS ... [LABELS ...] [XVFB] [SERIAL] [TIMEOUT s] [REALTIME]
#                    [DEFINITIONS ...] [DEPENDS ...])
# One GoogleTest executable registered as one ctest test, named
# <what>_tests. Tests are left out of the real-time-only build unless
# REALTIME (which also labels them rt, the sanitizer pass's label).
# DEFINITIONS are compile definitions of the test program (paths of built
# binaries it opens, say); DEPENDS are targets built before it. XVFB runs it with a
# private X display (libobs and anything that draws need one). SERIAL runs it
# alone: for tests that measure real-time behaviour of live device threads.
function(stagelink_add_test name)
    if(NOT STAGELINK_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(T "XVFB;SERIAL;REALTIME" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV;DEFINITIONS;DEPENDS" ${ARGN})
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
    add_test(NAME ${name} COMMAND ${command} --gtest_color=no)
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 600)
    endif()
    # Sanitized code runs several times slower: the limits stay bounds on a
    # hang, not on the sanitizer's cost.
    if(STAGELINK_SANITIZE)
        math(EXPR T_TIMEOUT "${T_TIMEOUT} * 4")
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

# stagelink_scanner_beside(<test>): the scanner program copied beside a test
# program of this folder, where the module's sandboxed scanner looks for it
# (beside the file that holds the running code), and copied again whenever
# the scanner is rebuilt, not only when the test program is relinked.
function(stagelink_scanner_beside test)
    if(NOT TARGET ${test})
        return()
    endif()
    file(RELATIVE_PATH folder ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR})
    string(MAKE_C_IDENTIFIER "scanner_beside_${folder}" copy_target)
    if(NOT TARGET ${copy_target})
        set(copy ${CMAKE_CURRENT_BINARY_DIR}/mirovane-stagelink_scanner)
        add_custom_command(OUTPUT ${copy}
            COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:mirovane-stagelink_scanner> ${copy}
            DEPENDS mirovane-stagelink_scanner
            VERBATIM)
        add_custom_target(${copy_target} DEPENDS ${copy})
    endif()
    add_dependencies(${test} ${copy_target})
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
    # bench/PrivateDisplay.h: a program that opens the display runs itself
    # under a private X server when none is set.
    target_compile_definitions(${name} PRIVATE
        STAGELINK_WITH_DISPLAY="${CMAKE_SOURCE_DIR}/tests/harness/with-display.sh")
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# stagelink_add_fuzz(<name> SOURCES ... LIBS ... [REALTIME] [SYSTEM_INCLUDES ...]): the fuzz
# target fuzz_<name> for tests/fuzz/corpus/<name>. With STAGELINK_FUZZ (clang)
# it is a libFuzzer program, listed in <build>/fuzz-targets.txt for
# scripts/fuzz; otherwise it replays its corpus once as the test
# fuzz_<name>_corpus_tests. Left out of the real-time-only build unless REALTIME.
function(stagelink_add_fuzz name)
    cmake_parse_arguments(F "REALTIME" "" "SOURCES;LIBS;SYSTEM_INCLUDES" ${ARGN})
    if(STAGELINK_RT_ONLY AND NOT F_REALTIME)
        return()
    endif()
    set(corpus ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name})
    if(STAGELINK_FUZZ)
        add_executable(fuzz_${name} ${F_SOURCES})
        target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
        add_dependencies(fuzz_targets fuzz_${name})
        file(APPEND ${CMAKE_BINARY_DIR}/fuzz-targets.txt "${name} ${CMAKE_BINARY_DIR}/fuzz/fuzz_${name} ${corpus}\n")
    elseif(STAGELINK_BUILD_TESTS)
        add_executable(fuzz_${name} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/tests/fuzz/RunCorpus.cpp)
        add_test(NAME fuzz_${name}_corpus_tests COMMAND fuzz_${name} ${corpus})
        set_tests_properties(fuzz_${name}_corpus_tests PROPERTIES TIMEOUT 120)
        if(F_REALTIME)
            set_tests_properties(fuzz_${name}_corpus_tests PROPERTIES LABELS rt)
        endif()
    else()
        return()
    endif()
    stagelink_warnings(fuzz_${name})
    target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
    target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests/fuzz ${STAGELINK_GENERATED_DIR})
    if(F_SYSTEM_INCLUDES)
        target_include_directories(fuzz_${name} SYSTEM PRIVATE ${F_SYSTEM_INCLUDES})
    endif()
    set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()
