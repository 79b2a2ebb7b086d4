#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace keva::test
{
// The formats file mode opens, as the panel registers them.
inline juce::AudioFormatManager& formats()
{
    static juce::AudioFormatManager manager;
    if (manager.getNumKnownFormats() == 0)
        manager.registerBasicFormats();
    return manager;
}

// Recordings made for the file-mode tests: espeak-ng speech, shaped and
// mixed with sox (noise, rumble, sibilance, rates, channels, lengths) and
// converted by sox (AIFF, FLAC, Ogg) or ffmpeg (MP3). Files are made once
// per test program in one temporary folder, which goes with the program.
class TestMaterial
{
public:
    static TestMaterial& get()
    {
        static TestMaterial material;
        return material;
    }

    juce::File folder() const { return root; }

    // Runs a shell command; fails the test (and returns false) when it fails.
    static bool run (const juce::String& command)
    {
        const auto line = command + " >/dev/null 2>&1";
        const auto status = std::system (line.toRawUTF8());
        EXPECT_EQ (status, 0) << command;
        return status == 0;
    }

    // About `seconds` of speech at `rate` Hz, mono WAV, 16-bit.
    juce::File speech (double seconds, int rate)
    {
        const auto name = "speech-" + juce::String (seconds) + "-" + juce::String (rate) + ".wav";
        auto file = root.getChildFile (name);
        if (! file.existsAsFile())
        {
            const auto voice = spokenSentence();
            const auto repeats = (int) std::ceil (seconds / 12.0) + 1;
            run ("sox " + q (voice) + " -r " + juce::String (rate) + " -b 16 " + q (file) + " repeat "
                 + juce::String (repeats) + " trim 0 " + juce::String (seconds));
        }
        return file;
    }

    // The speech with something added:
    //  "clean"    a hiss about 60 dB under the voice, so that pauses are not digital silence,
    //  "noisy"    pink noise about 30 dB under the voice,
    //  "rumble"   a 40 Hz hum 12 dB under the voice,
    //  "sibilant" 5..10 kHz lifted by 18 dB.
    // `stereo` gives two identical channels.
    juce::File variant (const juce::String& kind, double seconds, int rate, bool stereo = false)
    {
        const auto base = speech (seconds, rate);
        const auto name = kind + "-" + juce::String (seconds) + "-" + juce::String (rate) + (stereo ? "-st" : "")
                          + ".wav";
        auto file = root.getChildFile (name);
        if (file.existsAsFile())
            return file;

        const auto r = juce::String (rate);
        const auto len = juce::String (seconds);
        const auto channels = stereo ? " -c 2" : "";
        const auto bed = root.getChildFile ("bed-" + name);
        if (kind == "sibilant")
        {
            run ("sox " + q (base) + channels + " " + q (file) + " equalizer 7000 1.0q +18 norm -3");
            return file;
        }
        const juce::String synth = kind == "noisy"    ? "pinknoise vol 0.004"
                                   : kind == "rumble" ? "sine 40 vol 0.12"
                                                      : "whitenoise vol 0.00005";
        run ("sox -n -r " + r + " -b 16 -c 1 " + q (bed) + " synth " + len + " " + synth);
        run ("sox -m " + q (base) + " " + q (bed) + channels + " -b 16 " + q (file) + " norm -3");
        bed.deleteFile();
        return file;
    }

    // `source` in another container: "aiff", "flac", "ogg" (sox) or "mp3" (ffmpeg).
    juce::File convert (const juce::File& source, const juce::String& extension)
    {
        auto file = source.withFileExtension (extension);
        if (file.existsAsFile())
            return file;
        if (extension == "mp3")
            run ("ffmpeg -y -loglevel error -i " + q (source) + " -codec:a libmp3lame -b:a 192k " + q (file));
        else
            run ("sox " + q (source) + " " + q (file));
        return file;
    }

    // Exactly `frames` frames of noisy speech at `rate`, WAV.
    juce::File withFrames (std::int64_t frames, int rate)
    {
        auto file = root.getChildFile ("frames-" + juce::String (frames) + "-" + juce::String (rate) + ".wav");
        if (! file.existsAsFile())
            run ("sox " + q (variant ("noisy", 2.0, rate)) + " " + q (file) + " trim 0 " + juce::String (frames) + "s");
        return file;
    }

    static juce::String q (const juce::File& f) { return f.getFullPathName().quoted(); }

private:
    TestMaterial()
    {
        root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("keva-filemode-" + juce::String (juce::Time::currentTimeMillis()) + "-"
                                  + juce::String (juce::Random::getSystemRandom().nextInt()));
        root.createDirectory();
    }

    ~TestMaterial() { root.deleteRecursively(); }

    juce::File spokenSentence()
    {
        auto file = root.getChildFile ("voice.wav");
        if (! file.existsAsFile())
        {
            const auto spoken = root.getChildFile ("spoken.wav");
            run ("espeak-ng -s 150 -w " + q (spoken)
                 + " \"Welcome back to the show. Today we talk about sound, speech and silence. "
                   "She sells sea shells by the sea shore, and the shells she sells are surely seashells.\"");
            // Pauses between the sentences, as a talker makes them.
            run ("sox " + q (spoken) + " " + q (file) + " pad 0.8 1.2");
        }
        return file;
    }

    juce::File root;
};
} // namespace keva::test
