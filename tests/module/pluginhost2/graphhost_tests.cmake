# The graph host's engine: the built-in nodes, the "Internal" format and the
# graph document with its file format (the vetting case loads a test
# plug-in's path, with no scanner program beside the test).
stagelink_add_test(graphhost_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/GraphHostTestMain.cpp
        ${CMAKE_CURRENT_LIST_DIR}/BuiltInNodesTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/DeviceIo2NodeTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/InternalFormatTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ObsNodesTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/OutsideFilesAndStatesTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PluginGraphDocumentTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PluginGraphFormatTest.cpp
    LIBS stagelink_graphhost stagelink_test_support
    DEFINITIONS STAGELINK_SCANNER="$<TARGET_FILE:mirovane-stagelink_scanner>"
        STAGELINK_TEST_PLUGINS_DIR="${STAGELINK_TEST_PLUGINS_DIR}" KEVA_VST3_BINARY="unused"
    DEPENDS stagelink_test_plugins
    TIMEOUT 120)
# Eight KEVA instances side by side in a graph host's graph: the pool's
# parallel rendering against serial rendering (the test starts the pool itself).
if(STAGELINK_BUILD_KEVA)
    stagelink_add_test(graphhost_keva_tests
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/KevaParallelTest.cpp
        LIBS stagelink_graphhost stagelink_test_support
        DEFINITIONS KEVA_VST3_BINARY="$<TARGET_FILE:KEVA_VST3>"
        DEPENDS KEVA_VST3
        XVFB TIMEOUT 180)
endif()
# The DeviceIo2 node with its module on its own JACK server (dummy backend,
# package jackd2) and libobs's scenes (headless, no module loaded): alone.
stagelink_add_test(ph2_device_node_jack_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeviceIo2NodeJackTest.cpp
    LIBS stagelink_graphhost stagelink_obs_harness stagelink_test_support
    LABELS tsan
    XVFB SERIAL TIMEOUT 300)
