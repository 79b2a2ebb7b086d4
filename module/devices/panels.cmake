# The device settings panels (JUCE components) that the hosts' editors and the
# device filters open: audio subscriptions and routing, MIDI subscriptions.
stagelink_add_component(stagelink_device_panels
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/AudioServerSettingsComponent.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ChannelMappingMatrix.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MidiServerSettingsComponent.cpp
    DEPS stagelink_audio stagelink_midi stagelink_log stagelink_juce)
