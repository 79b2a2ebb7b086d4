# The Delay needs only JUCE's events and DSP, so it is also checked in the
# ThreadSanitizer build.
stagelink_add_test(test_delay
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/DelayTest.cpp
    LIBS stagelink_delay
    LABELS rt
    TIMEOUT 60)
