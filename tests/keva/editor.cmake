# KEVA's editor drawn under a display: widgets, status line, look and feel,
# and the whole content at known processor readings. Pictures are kept in
# <build>/artefacts/keva-editor.
stagelink_add_test(keva_editor_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/editor/KevaContentDrawingTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/editor/KevaEditorTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/editor/KevaStyleTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/editor/MeterWidgetsTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/editor/PartialRepaintTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/editor/StatusLineTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/editor/WindowPaintTest.cpp
        ${CMAKE_SOURCE_DIR}/tests/support/QuietXErrors.cpp
        ${CMAKE_SOURCE_DIR}/tests/support/TestDesktop.cpp
        ${CMAKE_SOURCE_DIR}/tests/support/WindowRepaints.cpp
    LIBS KEVA X11
    DEFINITIONS KEVA_EDITOR_ARTEFACTS="${CMAKE_BINARY_DIR}/artefacts/keva-editor"
    XVFB
    TIMEOUT 180)
if(TARGET keva_editor_tests)
    target_include_directories(keva_editor_tests SYSTEM PRIVATE
        $<TARGET_PROPERTY:KEVA,INCLUDE_DIRECTORIES>)
endif()
