// The load, process and export jobs, whose work now overlaps or skips
// copies, give what their plain form gave: the loaded samples as the reader
// decodes them, the render and analyses of the one-thread steps, and
// exported files byte for byte.

#include "keva/processor/FileJobs.h"
#include "tests/keva/filemode/IdentityFixture.h"
#include "tests/keva/filemode/sequential/SequentialSteps.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// Makes its folder when a test begins and deletes it with everything in it when the test ends,
// also when an ASSERT leaves early. The tests declare it first, so it is destroyed last, after the
// readers and buffers declared below it.
struct TempFolder
{
    // createTempFile only picks an unused name in the system's temporary folder; nothing is on
    // disk until the constructor makes the directory.
    juce::File folder = juce::File::createTempFile ("keva-jobs-identity");
    TempFolder() { folder.createDirectory(); }
    ~TempFolder() { folder.deleteRecursively(); }
};

// Copies the generated channels into the buffer type the jobs take. The length comes from channel
// 0, so the other channels must be at least as long.
juce::AudioBuffer<float> speech (double rate, int channels, double seconds, bool sameChannels)
{
    const auto made = keva::test::speechChannels (rate, channels, seconds, 0.5, sameChannels);
    juce::AudioBuffer<float> b (channels, (int) made[0].size());
    for (int c = 0; c < channels; ++c)
        b.copyFrom (c, 0, made[(size_t) c].data(), b.getNumSamples());
    return b;
}

// Writes the buffer at the given depth; 32 bits makes a float WAV, the only depth used here that
// can hold NaN or infinity. It returns void because ASSERT needs that, and a failed ASSERT leaves
// only this helper, not the calling test.
void writeWav (const juce::File& f, const juce::AudioBuffer<float>& b, double rate, int bits)
{
    // The writer owns the stream and completes the header when it is destroyed at the end of this
    // function, so a caller can open the file as soon as it returns.
    std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
        new juce::FileOutputStream (f), rate, (unsigned) b.getNumChannels(), bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (b, 0, b.getNumSamples()));
}

// What the reader gives for the whole file, non-finite samples silenced.
juce::AudioBuffer<float> readWhole (const juce::File& f)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // The reader is used without a null check, so the file must be one a basic format can open.
    // The load test calls this only after checkFileForLoading has accepted the same file.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (f));
    juce::AudioBuffer<float> b ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&b, 0, b.getNumSamples(), 0, true, true);
    // One bad sample costs only itself: a NaN at index 1000 becomes 0.0 while 999 and 1001 keep
    // their decoded values.
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
                b.setSample (c, i, 0.0f);
    return b;
}

// Compares bits rather than values, so 0.0 and -0.0 count as different and no rounding tolerance
// is allowed.
bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // The shapes must be compared first, because the lengths and channel count used below are
    // taken from a alone.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

using keva::test::expectSameFigures;

// The export as it was written before: every row's samples copied (and
// dithered) into a buffer handed to the writer, through a 16 kB stream.
juce::MemoryBlock plainExport (const juce::AudioBuffer<float>& processed, double rate, int row, int channels)
{
    const auto& format = keva::exportFormats()[(size_t) row];
    const juce::String extension (format.extension);
    std::unique_ptr<juce::AudioFormat> audioFormat;
    // Whatever is neither .wav nor .aiff is written as FLAC, so the caller must keep to rows with
    // one of those three formats.
    if (extension == ".wav")
        audioFormat = std::make_unique<juce::WavAudioFormat>();
    else if (extension == ".aiff")
        audioFormat = std::make_unique<juce::AiffAudioFormat>();
    else
        audioFormat = std::make_unique<juce::FlacAudioFormat>();
    juce::MemoryBlock bytes;
    juce::StringPairArray metadata;
    // The originator text ends up in the bytes of a WAV file, so it has to be the same as the one
    // the export job writes or the comparison fails.
    metadata.set (juce::WavAudioFormat::bwavOriginator, "KEVA by Ondrel Audio");
    std::unique_ptr<juce::AudioFormatWriter> writer (audioFormat->createWriterFor (
        new juce::MemoryOutputStream (bytes, false), rate, (unsigned) channels, format.bits, metadata, 0));
    // The fixed seed makes the noise repeatable, but the order of the draws matters as well: chunk
    // by chunk, channel by channel, two per sample. With two channels and a full chunk, channel 0
    // uses the first 65536 draws and channel 1 the next 65536. Another chunk size or loop order
    // would give other bytes.
    juce::Random dither (0x4B455641);
    // Capping each draw just under 1 keeps the difference of two draws strictly between -1 and 1.
    auto nextDither = [&dither] { return std::min (0.9999999f, dither.nextFloat()); };
    juce::AudioBuffer<float> scratch (channels, 32768);
    for (int s = 0; s < processed.getNumSamples(); s += 32768)
    {
        // The last chunk may be short: 144000 samples make four chunks of 32768 and one of 12928.
        const auto count = std::min (32768, processed.getNumSamples() - s);
        for (int c = 0; c < channels; ++c)
        {
            // Mono to two channels reads channel 0 twice, since min (1, 0) is 0. Stereo to one
            // channel takes channel 0 alone and does not mix.
            const auto* in = processed.getReadPointer (std::min (c, processed.getNumChannels() - 1), s);
            auto* out = scratch.getWritePointer (c);
            for (int i = 0; i < count; ++i)
            {
                if (format.dither)
                {
                    // The draws are separate statements because the order of two calls inside one
                    // expression is not fixed by the language, and swapping them would flip the
                    // sign of the noise.
                    const auto u1 = nextDither();
                    const auto u2 = nextDither();
                    // The difference of two even draws has a triangular spread of less than one
                    // 16-bit step each way. Draws of 0.75 and 0.25 add half a step, 0.5 / 32768.
                    out[i] = in[i] + (u1 - u2) * (1.0f / 32768.0f);
                }
                else
                    out[i] = in[i];
            }
        }
        writer->writeFromAudioSampleBuffer (scratch, 0, count);
    }
    // Destroying the writer completes the header and lets the memory stream trim the block to its
    // true length, so it must happen before the bytes are returned.
    writer.reset();
    return bytes;
}
} // namespace

TEST (FileJobsIdentity, LoadedSamplesAndAnalysisAreThoseOfThePlainSteps)
{
    TempFolder temp;
    struct Case
    {
        const char* name;
        double rate;
        int channels;
        bool sameChannels; // folded to mono by the load
        int bits;
        double seconds;
        bool nonFinite; // a float file with NaN and infinity in it
    };
    const Case cases[] = {
        { "mono 16-bit 48 kHz", 48000.0, 1, false, 16, 70.0, false },
        { "mono float 22050 Hz with non-finite samples", 22050.0, 1, false, 32, 9.0, true },
        { "identical stereo 24-bit 44.1 kHz", 44100.0, 2, true, 24, 8.0, false },
        { "stereo 16-bit 48 kHz", 48000.0, 2, false, 16, 6.0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto material = speech (c.rate, c.channels, c.seconds, c.sameChannels);
        if (c.nonFinite)
        {
            // One bad sample lies near the start and one three from the end, so silencing has to
            // work in early and late parts of the file alike.
            material.setSample (0, 1000, std::numeric_limits<float>::quiet_NaN());
            material.setSample (0, material.getNumSamples() - 3, std::numeric_limits<float>::infinity());
        }
        // Each case needs a name of its own: FileOutputStream adds to the end of a file that
        // already exists.
        const auto file = temp.folder.getChildFile (juce::String (c.name) + ".wav");
        writeWav (file, material, c.rate, c.bits);

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        auto plan = keva::checkFileForLoading (formats, file);
        ASSERT_TRUE (plan.accepted());
        keva::FileJobSignals signals;
        const auto loaded = keva::runLoadJob (std::move (plan), file.getFileName(), -16.0, -1.0, signals);
        ASSERT_NE (loaded.recording, nullptr) << loaded.message;

        auto expected = readWhole (file);
        // Keeping the content while shrinking to one channel leaves channel 0, which is the whole
        // signal when both channels are identical.
        if (c.sameChannels)
            expected.setSize (1, expected.getNumSamples(), true);
        EXPECT_TRUE (sameSamples (*loaded.recording, expected));
        // The reference figures come from the separately decoded buffer, not from the job's own
        // recording, so a wrong sample cannot hide by changing both sides.
        expectSameFigures (loaded.analysis, sequential::analyseRecording (expected.getArrayOfReadPointers(),
                                                                           expected.getNumChannels(),
                                                                           expected.getNumSamples(), c.rate));
    }
}

TEST (FileJobsIdentity, ExportedFilesAreByteForByteThoseOfThePlainExport)
{
    TempFolder temp;
    const auto mono = speech (48000.0, 1, 3.0, false);
    const auto stereo = speech (48000.0, 2, 2.0, false);
    for (int row = 0; row < 6; ++row) // the lossless rows (Ogg's stream serial number is random)
        for (const auto* processed : { &mono, &stereo })
            for (int channels = 1; channels <= 2; ++channels)
            {
                SCOPED_TRACE (juce::String (keva::exportFormats()[(size_t) row].label) + ", "
                              + juce::String (processed->getNumChannels()) + " -> " + juce::String (channels));
                // Rows with the same extension share one target, so later exports meet the file of
                // an earlier one. The byte comparison then also shows that nothing of the old file
                // is left.
                const auto target = temp.folder.getChildFile ("out" + juce::String (keva::exportFormats()[(size_t) row].extension));
                keva::FileJobSignals signals;
                const auto result = keva::runExportJob (*processed, 48000.0, target, row, channels, signals);
                ASSERT_TRUE (result.writtenPath.isNotEmpty()) << result.message;
                juce::MemoryBlock written;
                ASSERT_TRUE (target.loadFileAsData (written));
                EXPECT_TRUE (written == plainExport (*processed, 48000.0, row, channels));
            }
}

TEST (FileJobsIdentity, CancelledLoadStopsTheMeasurementsFollowingTheDecoder)
{
    TempFolder temp;
    const auto file = temp.folder.getChildFile ("mono.wav");
    writeWav (file, speech (48000.0, 1, 20.0, false), 48000.0, 16);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto plan = keva::checkFileForLoading (formats, file);
    ASSERT_TRUE (plan.accepted());
    keva::FileJobSignals signals;
    signals.cancelRequested = true; // seen after the first chunk, while the measurements wait for more
    const auto loaded = keva::runLoadJob (std::move (plan), file.getFileName(), -16.0, -1.0, signals);
    // A cancelled load gives neither a recording nor a message, which sets it apart from a failure
    // that has something to tell the user. The job still marks itself done, but not succeeded, so
    // whoever waits on workerDone is released.
    EXPECT_EQ (loaded.recording, nullptr);
    EXPECT_TRUE (loaded.message.isEmpty());
    EXPECT_TRUE (signals.workerDone.load());
    EXPECT_FALSE (signals.workerSucceeded.load());
}

TEST (FileJobsIdentity, ProcessedRecordingAndItsAnalysisAreThoseOfThePlainSteps)
{
    struct Case
    {
        const char* name;
        int channels;
        double seconds;
    };
    const Case cases[] = { { "mono, past the warm-up minute", 1, 70.0 }, { "stereo", 2, 8.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto recording = speech (48000.0, c.channels, c.seconds, false);
        EngineSettings settings;
        settings.targetLufs = -14.0;
        keva::FileJobSignals signals;
        const auto processed = keva::runProcessJob (recording, 48000.0, settings, signals);
        ASSERT_NE (processed.processed, nullptr) << processed.message;

        // The reference render gets its own output buffer and starts from the same untouched
        // input, then its result is analysed by the plain steps too.
        juce::AudioBuffer<float> expected (c.channels, recording.getNumSamples());
        ASSERT_TRUE (sequential::renderRecording (recording.getArrayOfReadPointers(), expected.getArrayOfWritePointers(),
                                                  c.channels, recording.getNumSamples(), 48000.0, settings));
        EXPECT_TRUE (sameSamples (*processed.processed, expected));
        expectSameFigures (processed.analysis, sequential::analyseRecording (expected.getArrayOfReadPointers(), c.channels,
                                                                             expected.getNumSamples(), 48000.0));
    }
}
