# A device filter's cost per OBS block against the Source Mixer's per slot.
stagelink_add_bench(device_io_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeviceIoBench.cpp
    LIBS stagelink_device_io stagelink_test_support)
