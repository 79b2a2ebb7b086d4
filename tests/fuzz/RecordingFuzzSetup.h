#pragma once

// What the recording-file fuzz targets share: JUCE running, the formats file
// mode opens, and a private folder (gone at exit) for the files they load.
// Kept for the whole run: JUCE's shut-down at exit would run after the
// statics it needs are gone.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <unistd.h>

namespace zel::fuzz
{
struct RecordingFuzzSetup
{
    explicit RecordingFuzzSetup (const juce::String& name)
    {
        formats.registerBasicFormats();
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile (name + "-" + juce::String ((int) getpid()));
        folder.createDirectory();
        static juce::File made;
        made = folder;
        std::atexit ([] { made.deleteRecursively(); });
    }

    juce::ScopedJuceInitialiser_GUI juceRuntime;
    juce::AudioFormatManager formats;
    juce::File folder;
};
} // namespace zel::fuzz
