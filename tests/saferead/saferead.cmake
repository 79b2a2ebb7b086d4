# The safe reading layer against the inputs that broke JUCE's own readers.
stagelink_add_test(saferead_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/SafeReadTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/NumbersTest.cpp
    LIBS stagelink_saferead
    LABELS rt
    TIMEOUT 60)
