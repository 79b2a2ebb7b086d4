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

# Runs its own JACK server on the dummy backend (package jackd2).
if(NOT STAGELINK_RT_ONLY)
    stagelink_add_test(AudioServerJackTest
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/AudioServerJackTest.cpp
        LIBS stagelink_audio
        SERIAL ATTEMPTS 3 TIMEOUT 300)
endif()

if(NOT STAGELINK_RT_ONLY)
    stagelink_add_test(ModuleDeviceFacadeTest
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/ModuleDeviceFacadeTest.cpp
        LIBS stagelink_audio
        TIMEOUT 120)
endif()
