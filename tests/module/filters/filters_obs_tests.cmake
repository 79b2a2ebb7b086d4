# The mixer cases measure levels from libobs's live audio thread: run alone.
if(NOT STAGELINK_RT_ONLY)
    stagelink_add_test(test_filters_in_obs
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/FiltersInObsTest.cpp
        LIBS stagelink_obs_harness stagelink_qt_test_main
        XVFB SERIAL TIMEOUT 120)
endif()
