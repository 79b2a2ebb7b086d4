# The mixer cases measure levels from libobs's live audio thread: run alone.
stagelink_add_test(filters_in_obs_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/FiltersInObsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/NonFiniteInObsTest.cpp
    LIBS stagelink_obs_harness stagelink_qt_test_main
    XVFB SERIAL TIMEOUT 120)

# Levels measured from libobs's live audio thread, as above: run alone.
stagelink_add_test(bad_settings_in_obs_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/BadSettingsInObsTest.cpp
    LIBS stagelink_obs_harness stagelink_qt_test_main
    XVFB SERIAL TIMEOUT 300)

# The device filters in libobs; the scene queries are also called directly, so
# their source is built in as well. Levels measured after live ticks: run alone.
stagelink_add_test(device_filters_in_obs_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/DeviceFiltersInObsTest.cpp
    LIBS stagelink_obs_harness stagelink_qt_test_main stagelink_filters OBS::obs-frontend-api
    XVFB SERIAL TIMEOUT 180)

# DeviceIo2's glue following the source's volume, mute and monitoring, seen
# through the module's JACK device on a JACK server of the program's own
# (dummy backend) with a loopback. Levels after live ticks: run alone.
stagelink_add_test(device_filters_jack_in_obs_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeviceFiltersJackInObsTest.cpp
    LIBS stagelink_obs_harness stagelink_qt_test_main stagelink_test_support
    XVFB SERIAL TIMEOUT 180)

# What the filters refuse of their settings and states, with the module's
# logging on: the lines, the audio passed on and the texts saved back.
# Levels from libobs's live audio thread: run alone.
stagelink_add_test(refused_input_in_obs_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/RefusedInputInObsTest.cpp
    LIBS stagelink_obs_harness stagelink_qt_test_main
    XVFB SERIAL TIMEOUT 300)
