# Cost of the audio server on its device threads, and loopback latency through
# a JACK dummy device (needs jackd from jackd2).
stagelink_add_bench(audio_server_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/AudioServerBench.cpp
    LIBS stagelink_audio stagelink_test_support)
