# The global settings store, the settings-file locations and the folder file
# choosers start in (libobs). Its typed accessors hand out the MIDI records of
# two higher folders (see GlobalSettings.h), the one upward dependency of the core.
stagelink_add_component(stagelink_settings
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/SettingsFile.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GlobalSettings.cpp
        ${CMAKE_CURRENT_LIST_DIR}/FileChooserFolder.cpp
    DEPS stagelink_log stagelink_juce stagelink_saferead stagelink_mappings stagelink_midistate OBS::libobs)
