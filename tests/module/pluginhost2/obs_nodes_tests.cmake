# The OBS Source and OBS Output nodes on a real libobs, the module started in
# the test program (libobs's audio is live and the nodes render in real time:
# alone). Label asan: STAGELINK_ASAN=1 scripts/test also runs it under
# AddressSanitizer (a connected source deleted while the graph renders).
stagelink_add_test(obs_nodes_in_obs_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ObsNodesInObsTest.cpp
    LIBS stagelink_lib stagelink_obs_harness stagelink_qt_test_main stagelink_test_support OBS::obs-frontend-api
    LABELS asan
    ENV ASAN_OPTIONS=detect_leaks=0:halt_on_error=1
    XVFB SERIAL TIMEOUT 180)
