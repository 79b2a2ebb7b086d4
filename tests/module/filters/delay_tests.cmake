# The Delay needs only JUCE's events and DSP, so it is also checked in the
# ThreadSanitizer build.
stagelink_add_test(delay_tests REALTIME
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/DelayTest.cpp
    LIBS stagelink_delay
    TIMEOUT 60)
