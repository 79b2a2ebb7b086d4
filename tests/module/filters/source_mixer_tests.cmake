# Both check the mix level held steady while libobs's audio thread and a paced
# feeder run live; other tests loading the machine make them drop blocks.
stagelink_add_test(source_mixer_slots_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/SourceMixerSlotsTest.cpp
    LIBS stagelink_obs_harness stagelink_qt_test_main
    XVFB SERIAL TIMEOUT 120)

# libobs audio is set up once per process: the mono mix needs its own program.
stagelink_add_test(source_mixer_mono_mix_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/SourceMixerMonoMixTest.cpp
    LIBS stagelink_obs_harness stagelink_qt_test_main
    XVFB SERIAL TIMEOUT 120)
