if(NOT STAGELINK_RT_ONLY)
    stagelink_add_test(AudioClientStateTest
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/AudioClientStateTest.cpp
        LIBS stagelink_audio
        TIMEOUT 60)

    stagelink_add_test(AudioServerDeviceLifeTest
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/AudioServerDeviceLifeTest.cpp
        LIBS stagelink_audio
        TIMEOUT 120)
endif()
