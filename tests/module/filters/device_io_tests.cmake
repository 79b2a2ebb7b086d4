# The device filters' modules over fake devices of the tests' own; their
# windows need a display.
stagelink_add_test(device_io_module_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/DeviceIo2Test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/DeviceIoTest.cpp
        ${CMAKE_SOURCE_DIR}/tests/support/QuietXErrors.cpp
    LIBS stagelink_device_io stagelink_test_support X11
    XVFB TIMEOUT 180)

# DeviceIo's settings window framed by a window manager, a device open; its
# screenshot goes to artefacts/windows.
stagelink_add_test(device_io_window_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/DeviceIoWindowTest.cpp
        ${CMAKE_SOURCE_DIR}/tests/support/QuietXErrors.cpp
    LIBS stagelink_device_io stagelink_test_support X11
    DEFINITIONS STAGELINK_WINDOW_ARTEFACTS="${CMAKE_BINARY_DIR}/artefacts/windows"
    ENV STAGELINK_WM=1
    XVFB TIMEOUT 60)

# Both device filters through their own JACK server on the dummy backend
# (package jackd2); DeviceIo's window needs a display, its level probe libjack.
stagelink_add_test(device_io2_jack_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/DeviceIo2JackTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/DeviceIoJackTest.cpp
        ${CMAKE_SOURCE_DIR}/tests/support/QuietXErrors.cpp
    LIBS stagelink_device_io stagelink_test_support jack X11
    LABELS tsan
    XVFB SERIAL TIMEOUT 300)

# Counts the audio thread's heap use: its own program (the audit replaces new/delete).
stagelink_add_test(device_io_allocation_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/DeviceIoAllocationTest.cpp
        ${CMAKE_SOURCE_DIR}/tests/support/QuietXErrors.cpp
    LIBS stagelink_device_io stagelink_test_support stagelink_allocation_audit X11
    XVFB TIMEOUT 120)

# The output delay alone: JUCE audio basics only, so also in the ThreadSanitizer build.
stagelink_add_test(gliding_delay_tests REALTIME
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/GlidingDelayTest.cpp
    LIBS stagelink_juce
    TIMEOUT 60)
