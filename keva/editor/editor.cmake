# KEVA's editor: window, content, widgets and look and feel. Like the
# processor it is compiled into the plug-in's shared code (keva/builds), so
# it is handed over as an interface library.
add_library(keva_editor INTERFACE)
target_sources(keva_editor INTERFACE
    ${CMAKE_CURRENT_LIST_DIR}/ActivityRow.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Display.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KevaContent.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KevaContentPaint.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KevaEditor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KevaLookAndFeel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KevaStyle.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MeterStrip.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StatusLine.cpp)
target_include_directories(keva_editor INTERFACE ${CMAKE_SOURCE_DIR})
target_link_libraries(keva_editor INTERFACE keva_processor)
