stagelink_add_test(lookandfeel_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/LookAndFeelTestMain.cpp
        ${CMAKE_CURRENT_LIST_DIR}/LookAndFeelTest.cpp
    LIBS stagelink_lookandfeel
    XVFB TIMEOUT 120)
