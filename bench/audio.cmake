# Cost of the audio server on its device threads, and loopback latency through
# a JACK dummy device (needs jackd from jackd2).
if(NOT STAGELINK_RT_ONLY)
    stagelink_add_bench(AudioServerBench
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/AudioServerBench.cpp
        LIBS stagelink_audio)
endif()
