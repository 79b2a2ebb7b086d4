# stagelink_rt: the worker pool, the thread platform and the system pages. Needs only juce_core
# and juce_audio_basics, so it is part of the real-time-only sanitizer build.
stagelink_add_component(stagelink_rt REALTIME
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/RealtimeThreadPool.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SystemPages.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ThreadPlatform.cpp
    DEPS stagelink_log stagelink_juce)
# The real-time-only JUCE build keeps JUCE_USE_CURL on but links no curl, so
# anything that pulls juce_core's network code in fails to link there.
if(STAGELINK_RT_ONLY)
    pkg_check_modules(STAGELINK_RT_CURL IMPORTED_TARGET libcurl)
    if(STAGELINK_RT_CURL_FOUND)
        target_link_libraries(stagelink_rt PUBLIC PkgConfig::STAGELINK_RT_CURL)
    endif()
endif()
