stagelink_add_bench(midi_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/MidiBench.cpp
    LIBS stagelink_midi)
