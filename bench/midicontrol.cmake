stagelink_add_bench(midicontrol_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/MidiControlBench.cpp
    LIBS stagelink_midicontrol)
