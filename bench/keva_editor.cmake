# What KEVA's open editor costs against an empty editor of the same size.
if(STAGELINK_BUILD_KEVA)
    stagelink_add_bench(keva_editor_bench
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/KevaEditorBench.cpp ${CMAKE_SOURCE_DIR}/tests/support/QuietXErrors.cpp
        LIBS KEVA X11)
    if(TARGET keva_editor_bench)
        target_include_directories(keva_editor_bench SYSTEM PRIVATE $<TARGET_PROPERTY:KEVA,INCLUDE_DIRECTORIES>)
    endif()
endif()
