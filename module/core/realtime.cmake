# stagelink_rt: the real-time foundations (worker pool, clock-bridging buffer,
# snapshot slot, channel mapping). Needs only juce_core and juce_audio_basics,
# so it is part of the real-time-only sanitizer build as well. The devices
# folder adds its sources to the same library.
add_library(stagelink_rt STATIC
    ${CMAKE_CURRENT_LIST_DIR}/RealtimeThreadPool.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ThreadPlatform.cpp)
target_include_directories(stagelink_rt PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(stagelink_rt PUBLIC stagelink_log stagelink_juce)
if(TARGET stagelink_lib)
    target_link_libraries(stagelink_lib PUBLIC stagelink_rt)
endif()
# The real-time-only JUCE build keeps JUCE_USE_CURL on but links no curl, so
# anything that pulls juce_core's network code in fails to link there.
if(STAGELINK_RT_ONLY)
    pkg_check_modules(STAGELINK_RT_CURL IMPORTED_TARGET libcurl)
    if(STAGELINK_RT_CURL_FOUND)
        target_link_libraries(stagelink_rt PUBLIC PkgConfig::STAGELINK_RT_CURL)
    endif()
endif()
