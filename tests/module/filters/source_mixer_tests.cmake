# Both check the mix level held steady while libobs's audio thread and a paced
# feeder run live; other tests loading the machine make them drop blocks.
stagelink_add_test(source_mixer_slots_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/SourceMixerSlotsTest.cpp
    LIBS stagelink_obs_harness stagelink_qt_test_main stagelink_filters
    XVFB SERIAL TIMEOUT 120)

# libobs audio is set up once per process: the mono mix needs its own program.
stagelink_add_test(source_mixer_mono_mix_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/SourceMixerMonoMixTest.cpp
    LIBS stagelink_obs_harness stagelink_qt_test_main
    XVFB SERIAL TIMEOUT 120)

# Counts the heap use and blocking locks of the mix and capture paths: its own
# program (the audit replaces new/delete and the lock calls).
stagelink_add_test(source_mixer_realtime_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/SourceMixerRealtimeTest.cpp
    LIBS stagelink_obs_harness stagelink_qt_test_main stagelink_allocation_audit
    XVFB SERIAL TIMEOUT 120)
