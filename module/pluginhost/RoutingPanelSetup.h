#pragma once

namespace zel
{
class AudioServerSettingsComponent;
class HostAudioProcessorImpl;

// Names the routing panel's rows and columns for the single host: source rows
// "OBS <channel>" (and "OBS Sidechain <channel>" on the input side), client
// columns the hosted plug-in's channels, header the plug-in's name, and the
// processor's current matrices; without a plug-in two columns under "Plugin".
// Message thread; the processor may be null.
void configureRoutingPanel (AudioServerSettingsComponent& panel, HostAudioProcessorImpl* processor);
} // namespace zel
