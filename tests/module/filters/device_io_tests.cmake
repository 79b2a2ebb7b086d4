# The device filters' modules over fake devices of the tests' own; their
# windows need a display.
stagelink_add_test(device_io_module_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/DeviceIo2Test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/DeviceIoTest.cpp
        ${CMAKE_SOURCE_DIR}/tests/support/QuietXErrors.cpp
    LIBS stagelink_device_io stagelink_test_support X11
    XVFB TIMEOUT 180)
