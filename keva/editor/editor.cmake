# KEVA's editor: window, content, widgets and look and feel. Like the
# processor it is compiled into the plug-in's shared code (keva/builds), so
# it is handed over as an interface library.
stagelink_add_component(keva_editor INTERFACE
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/ActivityRow.cpp
        ${CMAKE_CURRENT_LIST_DIR}/Display.cpp
        ${CMAKE_CURRENT_LIST_DIR}/FilePanel.cpp
        ${CMAKE_CURRENT_LIST_DIR}/FilePanelPaint.cpp
        ${CMAKE_CURRENT_LIST_DIR}/KevaContent.cpp
        ${CMAKE_CURRENT_LIST_DIR}/KevaContentPaint.cpp
        ${CMAKE_CURRENT_LIST_DIR}/KevaEditor.cpp
        ${CMAKE_CURRENT_LIST_DIR}/KevaLookAndFeel.cpp
        ${CMAKE_CURRENT_LIST_DIR}/KevaStyle.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MeterStrip.cpp
        ${CMAKE_CURRENT_LIST_DIR}/StatusLine.cpp
        ${CMAKE_CURRENT_LIST_DIR}/WindowRenderer.cpp
    DEPS keva_processor)
