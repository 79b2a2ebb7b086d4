if(NOT STAGELINK_RT_ONLY AND STAGELINK_BUILD_TESTS)
    # The module is built against OBS's Qt 5; this keeps its Qt code compiling
    # against Qt 6 too. It skips (and passes) where qt6-base-dev is missing.
    # The Qt 6 folder sits beside this build folder, as deep in the tree, so
    # the shared compiler cache (which sees paths relative to the tree) serves
    # it the objects that do not depend on the Qt version.
    add_test(NAME qt6_compile_check
        COMMAND ${CMAKE_CURRENT_LIST_DIR}/qt6-compile-check.sh
            ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}-qt6)
    set_tests_properties(qt6_compile_check PROPERTIES TIMEOUT 900 LABELS build
        # A whole build beside other tests would starve their device threads.
        RUN_SERIAL TRUE)
endif()
