if(NOT STAGELINK_RT_ONLY)
    stagelink_add_test(LookAndFeelTest
        SOURCES
            ${CMAKE_CURRENT_LIST_DIR}/LookAndFeelTestMain.cpp
            ${CMAKE_CURRENT_LIST_DIR}/LookAndFeelTest.cpp
        LIBS stagelink_lookandfeel
        XVFB TIMEOUT 120)
endif()
