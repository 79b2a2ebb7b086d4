# The safe reading layer against the inputs that broke JUCE's own readers.
stagelink_add_test(saferead_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/SafeReadTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/NumbersTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/Mp3FramesTest.cpp
    LIBS stagelink_saferead
    REALTIME
    TIMEOUT 60)

# The module's readers of outside input, each against the inputs that broke it.
stagelink_add_test(outside_input_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/OutsideInputTest.cpp
    LIBS stagelink_mappings stagelink_midistate stagelink_audio
    TIMEOUT 60)
