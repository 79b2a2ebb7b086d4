# The composition root: start-up and shut-down order, source registration and
# the front-end events. It is the only code that knows every subsystem;
# nothing includes its headers but the module's entry points and its tests.
stagelink_add_component(stagelink_root
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/FrontendEvents.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ModuleStartup.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SourceRegistry.cpp
        ${CMAKE_CURRENT_LIST_DIR}/Subsystems.cpp
    DEPS stagelink_core stagelink_update stagelink_audio stagelink_midi stagelink_rt
        stagelink_filters stagelink_singlehost stagelink_ph2helper stagelink_pluginhost2 stagelink_midicontrol stagelink_midicontrol_dialog)
