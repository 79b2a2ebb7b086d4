# The headless libobs harness. It does not link the module's code: tests
# open the built module binary the way OBS does.
if(NOT STAGELINK_RT_ONLY)
    add_library(stagelink_obs_harness STATIC
        ${CMAKE_CURRENT_LIST_DIR}/ObsHarness.cpp
        ${CMAKE_CURRENT_LIST_DIR}/TestAudioSource.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ObsMixCapture.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ObsModuleEnvironment.cpp
        ${CMAKE_CURRENT_LIST_DIR}/XDisplay.cpp)
    target_include_directories(stagelink_obs_harness PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(stagelink_obs_harness PUBLIC OBS::libobs ${STAGELINK_QT_LIBS} GTest::gtest X11)
    stagelink_warnings(stagelink_obs_harness)
    target_compile_definitions(stagelink_obs_harness PRIVATE
        STAGELINK_TEST_MODULE_PATH="$<TARGET_FILE:mirovane-stagelink>"
        STAGELINK_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/data")
    add_dependencies(stagelink_obs_harness mirovane-stagelink)

    add_library(stagelink_qt_test_main OBJECT ${CMAKE_CURRENT_LIST_DIR}/QtTestMain.cpp)
    target_link_libraries(stagelink_qt_test_main PUBLIC GTest::gtest ${STAGELINK_QT_LIBS})
    stagelink_warnings(stagelink_qt_test_main)
endif()
