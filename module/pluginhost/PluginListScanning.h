#pragma once

#include "module/pluginhost/SandboxedScanner.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace zel
{
// The list component of a plug-in list window (both hosts' loaders), wired
// for scanning: `list` gets a SandboxedScanner (the given one, or a default
// one) retrying through `formats` and `list`, the dead-man's-pedal file is
// "RecentlyCrashedPluginsList" beside `settings`, and scans run on one
// background thread. JUCE would otherwise scan on a timer of the message
// thread, freezing OBS for as long as each file's scan takes (up to 30 s).
//
// Ownership: the caller owns the component and keeps formats, list and
// settings alive longer than it; the list owns the scanner.
// Threading: message thread.
std::unique_ptr<juce::PluginListComponent> createScanningListComponent (juce::AudioPluginFormatManager& formats,
                                                                       juce::KnownPluginList& list,
                                                                       juce::PropertiesFile* settings,
                                                                       std::unique_ptr<SandboxedScanner> scanner = {});
} // namespace zel
