# KEVA's file mode on real recordings made in the tests (espeak-ng speech,
# sox and ffmpeg): analysis and suggestion, loading limits, render and
# export read back and measured with libebur128, the panel under a display
# (screenshots in <build>/artefacts/keva-filemode).
pkg_check_modules(KEVA_TEST_EBUR128 REQUIRED IMPORTED_TARGET libebur128)
stagelink_add_test(keva_filemode_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/filemode/FileAnalysisTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/filemode/FileJobsIdentityTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/filemode/FilePanelTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/filemode/Mp3LoadingTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/filemode/OversizedHeaderTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/filemode/RealFilesTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/filemode/RecordingInputTableTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/filemode/sequential/SequentialSteps.cpp
        ${CMAKE_SOURCE_DIR}/tests/support/TestDesktop.cpp
    LIBS KEVA PkgConfig::KEVA_TEST_EBUR128 X11
    DEFINITIONS KEVA_EDITOR_ARTEFACTS="${CMAKE_BINARY_DIR}/artefacts/keva-filemode"
        KEVA_FILEMODE_ARTEFACTS="${CMAKE_BINARY_DIR}/artefacts/keva-filemode"
        KEVA_RECORDING_CORPUS="${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/keva_recording_file"
    XVFB
    TIMEOUT 300)
if(TARGET keva_filemode_tests)
    target_include_directories(keva_filemode_tests SYSTEM PRIVATE
        $<TARGET_PROPERTY:KEVA,INCLUDE_DIRECTORIES>)
endif()

# The analysis and the render against their one-thread form, bit for bit;
# in the sanitizer pass too, for the threads they run on.
stagelink_add_test(keva_file_steps_tests REALTIME
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/filemode/FileStepsIdentityTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/filemode/sequential/SequentialSteps.cpp
    LIBS keva_dsp stagelink_test_support
    TIMEOUT 300)
