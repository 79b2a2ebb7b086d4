stagelink_add_test(audio_client_state_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/AudioClientStateTest.cpp
    LIBS stagelink_audio
    TIMEOUT 60)

stagelink_add_test(audio_server_device_life_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/AudioServerDeviceLifeTest.cpp
    LIBS stagelink_audio stagelink_test_support
    TIMEOUT 120)

# Runs its own JACK server on the dummy backend (package jackd2).
stagelink_add_test(audio_server_jack_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/AudioServerJackTest.cpp
    LIBS stagelink_audio stagelink_test_support
    SERIAL ATTEMPTS 3 TIMEOUT 300)

stagelink_add_test(device_facade_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ModuleDeviceFacadeTest.cpp
    LIBS stagelink_audio stagelink_test_support
    TIMEOUT 120)
