if(NOT STAGELINK_RT_ONLY)
    add_library(stagelink-e2e-probe MODULE ${CMAKE_CURRENT_LIST_DIR}/ProbeModule.cpp)
    target_link_libraries(stagelink-e2e-probe PRIVATE OBS::libobs OBS::obs-frontend-api ${STAGELINK_QT_LIBS})
    set_target_properties(stagelink-e2e-probe PROPERTIES PREFIX "" AUTOMOC OFF)
    stagelink_warnings(stagelink-e2e-probe)

    if(STAGELINK_BUILD_TESTS)
        add_test(NAME obs_end_to_end
            COMMAND ${CMAKE_CURRENT_LIST_DIR}/obs-end-to-end.sh
                $<TARGET_FILE:mirovane-stagelink> ${CMAKE_SOURCE_DIR}/data
                $<TARGET_FILE:stagelink-e2e-probe> ${CMAKE_BINARY_DIR}/e2e)
        set_tests_properties(obs_end_to_end PROPERTIES TIMEOUT 240 RUN_SERIAL TRUE)
    endif()
endif()
