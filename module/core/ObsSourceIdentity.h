#pragma once

#include <juce_core/juce_core.h>

#include <obs.h>

namespace zel::obsx
{
// libobs 29 has no source UUIDs, so the module gives every source, scene and
// filter it deals with a stable identifier of its own, kept in the source's
// private settings (saved with the scene collection). A copy made by
// duplicating a source carries the original's identifier; the first time the
// copy is asked it gets a new one.
//
// Threading: any thread but the audio thread (takes a mutex; may enumerate
// OBS's sources).
juce::String getSourceIdentifier (obs_source_t* source);

// The source, scene or filter with that identifier, with a new reference the
// caller releases; null when none has it.
obs_source_t* getSourceByIdentifier (const juce::String& identifier);

// Drops the module's weak references; called when the module unloads.
void clearSourceIdentifierRegistry();

// The private-settings key that holds the identifier.
constexpr const char* sourceIdentifierKey = "mirovane_source_uuid";
} // namespace zel::obsx
