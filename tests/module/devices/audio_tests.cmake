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
    SERIAL TIMEOUT 300)

stagelink_add_test(device_facade_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ModuleDeviceFacadeTest.cpp
    LIBS stagelink_audio stagelink_test_support
    TIMEOUT 120)

# The module's JACK device on its own JACK servers (dummy backend), stopped and
# started under it. Label asan: STAGELINK_ASAN=1 scripts/test also runs it under
# AddressSanitizer (libjack's threads calling into a freed device).
stagelink_add_test(jack_device_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/JackDeviceTest.cpp
    LIBS stagelink_audio stagelink_test_support
    LABELS asan
    ENV ASAN_OPTIONS=detect_leaks=0:halt_on_error=1
    SERIAL TIMEOUT 180)

# ALSA's library messages routed to the module's log, once per kind.
stagelink_add_test(library_messages_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/LibraryMessagesTest.cpp
    LIBS stagelink_audio stagelink_test_support
    TIMEOUT 60)

# The device-list watch stopped while a poll is stuck in its backend, and the
# bound on libjack's calls that wait for the server's answer.
stagelink_add_test(device_list_watch_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeviceListWatchTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/JackRequestBoundTest.cpp
    LIBS stagelink_audio
    TIMEOUT 60)
