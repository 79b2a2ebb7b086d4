# Test code shared by every test folder and the benchmarks: the fake audio
# devices, a JACK dummy server and its loopback signal, the audio server over
# one, the speech-like signal, KEVA's speech-like meter readings, the JUCE
# message loop helper, the log-order check, the captured module log, the test
# plug-ins' paths (headers), and the virtual
# MIDI rig (a library, for tests of the MIDI server).
stagelink_add_component(stagelink_test_support INTERFACE REALTIME
    DEPS stagelink_juce)

stagelink_add_component(stagelink_virtual_midi
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/VirtualMidiDevices.cpp
    DEPS stagelink_test_support stagelink_midi)

# The allocation audit replaces the global operator new and delete, so only
# the programs that count allocations link it.
stagelink_add_component(stagelink_allocation_audit REALTIME
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/RealtimeAllocations.cpp ${CMAKE_CURRENT_LIST_DIR}/RealtimeBlockingLocks.cpp)

stagelink_add_test(allocation_audit_tests REALTIME
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/RealtimeAllocationsTest.cpp
    LIBS stagelink_allocation_audit
    TIMEOUT 60)

# Preloaded into OBS by scripts/soak: glibc's arenas and the threads sampled
# once a minute from a thread of its own (see the file's head).
add_library(stagelink_arena_sampler MODULE ${CMAKE_CURRENT_LIST_DIR}/ArenaSampler.c)
target_link_libraries(stagelink_arena_sampler PRIVATE Threads::Threads)
set_target_properties(stagelink_arena_sampler PROPERTIES PREFIX "")
