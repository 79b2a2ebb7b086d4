/*
 * Runs real audio files through the file-mode jobs from end to end: checked and loaded, processed,
 * exported, then read back from disk and measured. Loading and reading back go through shared
 * helpers, and loudness is measured with libebur128 instead of the engine's own figures, so the
 * export checks do not rest on the code under test. The export tests share one processed minute of
 * speech, made once before the first of them runs. The remaining tests make their own material,
 * and the last one calls the trim and render functions directly, without files.
 */
#include "tests/keva/filemode/TestMaterial.h"

#include "keva/processor/FileJobs.h"
#include "keva/processor/FileRender.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cstdio>

namespace
{
using keva::test::TestMaterial;

using keva::test::formats;

// Loads a file the way the panel does: the checks, then the load job.
keva::LoadResult load (const juce::File& file, juce::String* refusal = nullptr, int* plannedChannels = nullptr)
{
    // A refused file comes back as a default result with a null recording, so callers test
    // `recording` and read `refusal` for the reason. `refusal` is overwritten on every call with
    // the plan's message, and messages from the load job itself are in the result instead.
    auto plan = keva::checkFileForLoading (formats(), file);
    if (refusal != nullptr)
        *refusal = plan.message;
    if (! plan.accepted())
        return {};
    // Must be read before the plan is moved into the load job. This is the channel count of the
    // file, which can be higher than that of the recording: a stereo file with identical channels
    // plans 2 and loads as 1.
    if (plannedChannels != nullptr)
        *plannedChannels = plan.channels;
    keva::FileJobSignals signals;
    auto result = keva::runLoadJob (std::move (plan), file.getFileName(), -16.0, -1.0, signals);
    EXPECT_TRUE (signals.workerDone.load());
    // The success flag and the recording have to agree, whichever way the job ends.
    EXPECT_EQ (signals.workerSucceeded.load(), result.recording != nullptr);
    return result;
}

struct Loudness
{
    double integrated = -70.0;
    double truePeakDb = -200.0;
};

// Measures a buffer independently of the engine. `rate` must be the buffer's real rate, since the
// loudness filters and gating blocks depend on it.
Loudness measure (const juce::AudioBuffer<float>& b, double rate)
{
    // Both mode bits are needed: without the true-peak one, libebur128 refuses the later peak
    // queries and the peak would stay at 0.
    auto* state = ebur128_init ((unsigned) b.getNumChannels(), (unsigned long) rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    // The library takes interleaved samples, while JUCE keeps one array per channel. The count
    // passed with them is in frames, not in samples.
    std::vector<float> interleaved ((size_t) (b.getNumSamples() * b.getNumChannels()));
    for (int i = 0; i < b.getNumSamples(); ++i)
        for (int c = 0; c < b.getNumChannels(); ++c)
            interleaved[(size_t) (i * b.getNumChannels() + c)] = b.getSample (c, i);
    ebur128_add_frames_float (state, interleaved.data(), (size_t) b.getNumSamples());
    Loudness l;
    ebur128_loudness_global (state, &l.integrated);
    // The loudest channel decides, because a ceiling has to hold on each channel by itself.
    double peak = 0.0;
    for (int c = 0; c < b.getNumChannels(); ++c)
    {
        double p = 0.0;
        ebur128_true_peak (state, (unsigned) c, &p);
        peak = std::max (peak, p);
    }
    // The library gives a linear peak. The floor of 1e-10 keeps the logarithm finite, so digital
    // silence reads as -200 dB.
    l.truePeakDb = 20.0 * std::log10 (std::max (1e-10, peak));
    ebur128_destroy (&state);
    return l;
}

struct ReadBack
{
    // Kept along with the samples so that tests can check what the file itself declares, such as
    // rate, depth and metadata. It is null when no format could open the file, and `audio` is then
    // empty.
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::AudioBuffer<float> audio;
};

ReadBack readBack (const juce::File& file)
{
    ReadBack r;
    r.reader.reset (formats().createReaderFor (file));
    if (r.reader == nullptr)
        return r;
    r.audio.setSize ((int) r.reader->numChannels, (int) r.reader->lengthInSamples);
    r.reader->read (&r.audio, 0, (int) r.reader->lengthInSamples, 0, true, true);
    return r;
}
} // namespace

// One row per file: what the analysis measures and what it suggests, printed
// as a table, with the facts of each file's making as the expectations.
TEST (FileModeRealFiles, AnalysisAndSuggestionTable)
{
    auto& m = TestMaterial::get();
    struct Case
    {
        const char* kind;
        int rate;
        bool stereo;
        const char* extension; // converted from the WAV unless "wav"
    };
    // Order matters: the plain 48 kHz mono "noisy" WAV has to come before its AIFF, FLAC, Ogg and
    // MP3 versions, because its figures are stored as their reference. A converted row placed
    // earlier would be compared with a default-made analysis.
    const Case cases[] {
        { "clean", 48000, false, "wav" },   { "noisy", 48000, false, "wav" },  { "rumble", 48000, false, "wav" },
        { "sibilant", 48000, false, "wav" }, { "noisy", 22050, false, "wav" }, { "noisy", 48000, true, "wav" },
        { "noisy", 48000, false, "aiff" },  { "noisy", 48000, false, "flac" }, { "noisy", 48000, false, "ogg" },
        { "noisy", 48000, false, "mp3" },
    };

    std::map<std::string, FileAnalysis> wavOf;
    std::printf ("%-26s %6s %3s %7s %7s %7s %7s %6s %7s %7s %7s | %4s %5s %4s %5s\n", "file", "rate", "ch", "LUFS", "peak",
                 "floor", "voice", "spread", "sib", "rumble", "air", "amt", "clean", "bri", "lowcut");
    for (const auto& c : cases)
    {
        auto wav = m.variant (c.kind, 12.0, c.rate, c.stereo);
        auto file = juce::String (c.extension) == "wav" ? wav : m.convert (wav, c.extension);
        ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();

        juce::String refusal;
        int planned = 0;
        auto r = load (file, &refusal, &planned);
        // One of the two messages tells why: `refusal` if the checks turned the file down,
        // `r.message` if the load job failed.
        ASSERT_NE (r.recording, nullptr) << file.getFileName() << ": " << refusal << r.message;
        const auto& a = r.analysis;
        const auto& s = r.suggestion.settings;
        std::printf ("%-26s %6d %3d %7.2f %7.2f %7.2f %7.2f %6.2f %7.2f %7.2f %7.2f | %3.0f%% %5s %+4.0f %5.0f\n",
                     file.getFileName().toRawUTF8(), c.rate, r.recording->getNumChannels(), a.integratedLufs,
                     a.samplePeakDb, a.noiseFloorDb, a.voiceLevelDb, a.loudnessSpreadLu, a.sibilanceRatioDb,
                     a.rumbleRatioDb, a.airRatioDb, s.amount * 100, s.noiseCleanup ? "on" : "off", s.brightness * 100,
                     s.lowCutHz);

        const auto what = file.getFileName().toStdString();
        EXPECT_EQ (planned, c.stereo ? 2 : 1) << what;
        EXPECT_EQ (r.recording->getNumChannels(), 1) << what << ": identical channels are folded to mono";
        // An MP3 also holds the encoder's delay and padding, hence its 0.1 s. The others get 1 ms,
        // which is 48 frames at 48 kHz.
        EXPECT_NEAR (a.durationSeconds, 12.0, juce::String (c.extension) == "mp3" ? 0.1 : 0.001) << what;
        EXPECT_NEAR (a.samplePeakDb, -3.0, 0.6) << what << ": sox normalised it to -3 dBFS";
        EXPECT_GT (a.integratedLufs, -30.0) << what;
        EXPECT_LT (a.integratedLufs, -12.0) << what;
        if (juce::String (c.kind) != "rumble")
        {
            EXPECT_GT (a.voiceLevelDb, a.noiseFloorDb + 20.0) << what << ": the pauses hold only the bed";
        }
        // These are the values `load` hands to the load job; the suggestion must pass them through
        // unchanged, whatever the analysis found.
        EXPECT_EQ (r.suggestion.settings.targetLufs, -16.0);
        EXPECT_EQ (r.suggestion.settings.ceilingDb, -1.0);
        EXPECT_EQ (std::count (r.suggestion.explanation.begin(), r.suggestion.explanation.end(), '\n'), 4);

        const juce::String kind (c.kind);
        if (kind == "clean")
        {
            EXPECT_FALSE (s.noiseCleanup) << what << ": the bed is about 60 dB down";
        }
        if (kind == "noisy")
        {
            EXPECT_TRUE (s.noiseCleanup) << what << ": pink noise about 30 dB under the voice";
        }
        if (kind == "rumble")
        {
            EXPECT_EQ (s.lowCutHz, 100.0) << what;
        }
        else
        {
            EXPECT_EQ (s.lowCutHz, 80.0) << what;
        }
        if (kind == "sibilant")
        {
            EXPECT_EQ (s.brightness, -0.25) << what;
        }
        if (c.rate == 22050)
        {
            // At 22050 Hz nothing above 11025 Hz can exist, so the air ratio is expected to be
            // exactly this fixed figure, whatever the material.
            EXPECT_EQ (a.airRatioDb, -40.0) << what;
            // Sibilance outranks missing air: with a ratio of -5 dB the voice is darkened by 0.25,
            // with -8 dB it is brightened by 0.25.
            EXPECT_EQ (s.brightness, a.sibilanceRatioDb > -6.0 ? -0.25 : 0.25) << what;
        }

        // The same recording in other containers measures the same: exactly
        // for lossless ones, closely for lossy ones.
        if (kind == "noisy" && c.rate == 48000 && ! c.stereo)
        {
            const juce::String ext (c.extension);
            if (ext == "wav")
                wavOf["noisy"] = a;
            else
            {
                const auto& w = wavOf["noisy"];
                const auto lossless = ext == "aiff" || ext == "flac";
                const auto tol = lossless ? 1e-6 : 0.5;
                EXPECT_NEAR (a.integratedLufs, w.integratedLufs, lossless ? 1e-6 : 0.4) << what;
                EXPECT_NEAR (a.voiceLevelDb, w.voiceLevelDb, tol) << what;
                EXPECT_NEAR (a.loudnessSpreadLu, w.loudnessSpreadLu, tol) << what;
                // The noise floor is compared for lossless copies only; the lossy ones are held
                // just to loudness, voice level and spread.
                if (lossless)
                {
                    EXPECT_NEAR (a.noiseFloorDb, w.noiseFloorDb, tol) << what;
                }
            }
        }
    }
}

TEST (FileModeRealFiles, HalfASecondIsTheShortestFile)
{
    auto& m = TestMaterial::get();
    for (const int rate : { 22050, 48000 })
    {
        // Gives 11025 frames at 22050 Hz and 24000 at 48 kHz. The limit is inclusive, so 11025
        // loads and 11024 does not.
        const auto half = (std::int64_t) (rate * 0.5);
        juce::String refusal;
        EXPECT_NE (load (m.withFrames (half, rate), &refusal).recording, nullptr) << rate << ": " << refusal;
        EXPECT_NE (load (m.withFrames (half + 1, rate), &refusal).recording, nullptr) << rate;
        EXPECT_EQ (load (m.withFrames (half - 1, rate), &refusal).recording, nullptr) << rate;
        // Holds the message of the last call, the one that was one frame short. As it comes from
        // the plan, it also shows that the file was refused before any load job ran.
        EXPECT_EQ (refusal, "That file is too short.");
    }
}

TEST (FileModeRealFiles, AnUnreadableFileIsRefusedByItsName)
{
    auto file = TestMaterial::get().folder().getChildFile ("not audio.wav");
    file.replaceWithText ("this is not a recording");
    juce::String refusal;
    EXPECT_EQ (load (file, &refusal).recording, nullptr);
    EXPECT_EQ (refusal, "Can't open not audio.wav: unsupported or damaged file.");
}

// A minute of noisy mono speech at 48 kHz, processed and exported in every
// format, then read back.
class FileModeExport : public ::testing::Test
{
protected:
    // Runs once for the whole suite, as processing a minute of audio for each test would be slow.
    // The tests may only read the shared output, or they would depend on their order.
    static void SetUpTestSuite()
    {
        auto file = TestMaterial::get().variant ("noisy", 60.0, 48000);
        auto loaded = load (file);
        ASSERT_NE (loaded.recording, nullptr);
        recording = std::move (loaded.recording);
        keva::FileJobSignals signals;
        EngineSettings settings;
        settings.targetLufs = -16.0;
        settings.ceilingDb = -1.0;
        auto processed = keva::runProcessJob (*recording, 48000.0, settings, signals);
        ASSERT_NE (processed.processed, nullptr);
        EXPECT_FLOAT_EQ (signals.progress.load(), 1.0f);
        output = std::move (processed.processed);
    }
    static void TearDownTestSuite()
    {
        recording.reset();
        output.reset();
    }

    // Exports the shared output as mono in format `row`, an index into `exportFormats()`, and
    // checks what must hold after success and failure alike. `replace` is the final step that puts
    // the finished file in the target's place; a test can pass its own to make that step fail.
    static keva::ExportResult exportRow (int row, const juce::File& target,
                                         const keva::ReplaceFile& replace = keva::replaceAtomically)
    {
        keva::FileJobSignals signals;
        auto r = keva::runExportJob (*output, 48000.0, target, row, 1, signals, replace);
        EXPECT_TRUE (signals.workerDone.load());
        EXPECT_EQ (signals.workerSucceeded.load(), r.writtenPath.isNotEmpty());
        EXPECT_FALSE (keva::temporaryFileFor (target).exists()) << "the temporary file is always gone";
        return r;
    }

    static inline std::unique_ptr<juce::AudioBuffer<float>> recording, output;
};

TEST_F (FileModeExport, EveryFormatReadsBackWithItsDepthChannelsRateAndLoudness)
{
    const auto folder = TestMaterial::get().folder();
    const auto& rows = keva::exportFormats();
    const auto reference = measure (*output, 48000.0);
    std::printf ("processed: %.2f LUFS, true peak %.2f dBTP\n", reference.integrated, reference.truePeakDb);
    EXPECT_NEAR (reference.integrated, -16.0, 0.5);
    EXPECT_LE (reference.truePeakDb, -1.0);

    for (int row = 0; row < 7; ++row)
    {
        const auto& f = rows[(size_t) row];
        // The row number keeps the targets apart where several rows share an extension.
        const auto target = folder.getChildFile (juce::String ("talk (KEVA) ") + juce::String (row) + f.extension);
        const auto r = exportRow (row, target);
        ASSERT_EQ (r.writtenPath, target.getFullPathName()) << f.label << ": " << r.message;

        auto back = readBack (target);
        ASSERT_NE (back.reader, nullptr) << f.label;
        EXPECT_EQ (back.reader->numChannels, 1u) << f.label;
        EXPECT_EQ (back.reader->sampleRate, 48000.0) << f.label;
        const juce::String ext (f.extension);
        // Vorbis stores no bit depth, so these checks apply to the other formats only.
        if (ext != ".ogg")
        {
            EXPECT_EQ ((int) back.reader->bitsPerSample, f.bits) << f.label;
            EXPECT_EQ (back.reader->usesFloatingPointData, f.isFloat) << f.label;
            EXPECT_EQ (back.reader->lengthInSamples, (juce::int64) output->getNumSamples()) << f.label;
        }
        if (ext == ".wav")
        {
            EXPECT_EQ (back.reader->metadataValues[juce::WavAudioFormat::bwavOriginator], "KEVA by Ondrel Audio") << f.label;
        }

        const auto l = measure (back.audio, 48000.0);
        std::printf ("%-28s %.2f LUFS, true peak %.3f dBTP\n", f.label, l.integrated, l.truePeakDb);
        EXPECT_NEAR (l.integrated, -16.0, 0.5) << f.label;
        if (ext != ".ogg")
        {
            EXPECT_LE (l.truePeakDb, -1.0) << f.label << ": the exported file stays under the ceiling";
        }
        else
        {
            EXPECT_LE (l.truePeakDb, -0.5) << f.label << ": lossy coding moves peaks a little";
        }
    }
}

TEST_F (FileModeExport, DitheredExportsRepeatAndDifferFromTheUndithered)
{
    const auto folder = TestMaterial::get().folder();
    const auto a = folder.getChildFile ("dither a.wav"), b = folder.getChildFile ("dither b.wav");
    ASSERT_TRUE (exportRow (1, a).writtenPath.isNotEmpty());
    ASSERT_TRUE (exportRow (1, b).writtenPath.isNotEmpty());
    juce::MemoryBlock da, db;
    a.loadFileAsData (da);
    b.loadFileAsData (db);
    EXPECT_TRUE (da == db) << "the dither generator restarts for each export";

    // Against plain rounding of the same samples: the dither is there, at most two steps of 16 bits.
    auto dithered = readBack (a);
    int changed = 0;
    float largest = 0.0f;
    for (int i = 0; i < output->getNumSamples(); ++i)
    {
        const auto x = output->getSample (0, i);
        // The nearest 16-bit step without dither: 0.00005 is 1.64 steps and rounds to 2 / 32768.
        // Samples read back lie on the same grid, so the exact comparison below counts only real
        // changes of step.
        const auto rounded = std::round (x * 32768.0f) / 32768.0f;
        const auto y = dithered.audio.getSample (0, i);
        changed += y != rounded ? 1 : 0;
        largest = std::max (largest, std::abs (y - x));
    }
    EXPECT_GT (changed, output->getNumSamples() / 10);
    // Measured from the unrounded sample, so the bound is the two steps of dither plus half a step
    // of rounding.
    EXPECT_LE (largest, 2.5f / 32768.0f);
}

TEST_F (FileModeExport, AFailedReplaceOrACancelKeepsTheOldTarget)
{
    const auto target = TestMaterial::get().folder().getChildFile ("kept.wav");
    target.replaceWithText ("the old take");

    // Without this flag, the checks inside the lambda would pass unnoticed if the job never called
    // it.
    bool replaceCalled = false;
    const auto r = exportRow (0, target, [&] (const juce::File& written, const juce::File& t) {
        replaceCalled = true;
        EXPECT_EQ (written.getFileName(), ".kept.wav.part");
        // In the same folder, the final rename stays within one file system, which it needs to
        // replace the target in a single step.
        EXPECT_EQ (written.getParentDirectory(), t.getParentDirectory());
        EXPECT_GT (written.getSize(), 1000) << "the new file is complete before the replace";
        return false;
    });
    EXPECT_TRUE (replaceCalled);
    EXPECT_TRUE (r.writtenPath.isEmpty());
    EXPECT_TRUE (r.message.startsWith ("Could not write kept.wav")) << r.message;
    EXPECT_TRUE (r.message.contains ("old one is kept")) << r.message;
    EXPECT_EQ (target.loadFileAsString(), "the old take");

    keva::FileJobSignals signals;
    // Set before the job starts, so the result does not depend on timing.
    signals.cancelRequested = true;
    const auto cancelled = keva::runExportJob (*output, 48000.0, target, 4, 1, signals);
    EXPECT_EQ (cancelled.message, "Could not write kept.wav");
    EXPECT_FALSE (signals.workerSucceeded.load());
    EXPECT_EQ (target.loadFileAsString(), "the old take");
    EXPECT_FALSE (keva::temporaryFileFor (target).exists());

    // An existing target is replaced by the real rename.
    ASSERT_TRUE (exportRow (0, target).writtenPath.isNotEmpty());
    EXPECT_NE (readBack (target).reader, nullptr);
}

TEST (FileModeRealFiles, AFoldedStereoFileIsExportedAsTwoIdenticalChannels)
{
    const auto file = TestMaterial::get().variant ("noisy", 4.0, 22050, true);
    auto loaded = load (file);
    ASSERT_NE (loaded.recording, nullptr);
    // Makes sure the fold took place; the two channels read back below then come from the export's
    // channel count of 2, not from the recording.
    ASSERT_EQ (loaded.recording->getNumChannels(), 1);
    keva::FileJobSignals signals;
    auto processed = keva::runProcessJob (*loaded.recording, 22050.0, {}, signals);
    ASSERT_NE (processed.processed, nullptr);
    const auto target = TestMaterial::get().folder().getChildFile ("folded (KEVA).flac");
    ASSERT_TRUE (keva::runExportJob (*processed.processed, 22050.0, target, 4, 2, signals).writtenPath.isNotEmpty());
    auto back = readBack (target);
    ASSERT_EQ (back.audio.getNumChannels(), 2);
    EXPECT_EQ (back.reader->sampleRate, 22050.0);
    for (int i = 0; i < back.audio.getNumSamples(); ++i)
        ASSERT_EQ (back.audio.getSample (0, i), back.audio.getSample (1, i)) << i;
}

TEST (FileModeRender, TrimStaysUnderTheCeilingAndCancelStops)
{
    struct Case
    {
        double lufs, truePeak, target, ceiling, trim;
    };
    // The trim aims 0.05 dB below the ceiling, so a ceiling of -1 dB means a limit of -1.05 dB.
    const auto limitDb = [] (double c) { return c - 0.05; };
    // `truePeak` is linear, the other fields are in LUFS or dB. In the second row +4 dB is wanted
    // and +3 allowed, but a peak of 0.8 is -1.94 dB, which leaves only 0.89 dB up to the limit. In
    // the third the peak is -0.45 dB, so the trim is -0.60 dB. The last row wants -6 dB and stops
    // at -3, so the clamp works both ways.
    const Case cases[] {
        { -20.0, 0.1, -16.0, -1.0, 3.0 },                                          // +4 wanted, clamped to +3
        { -20.0, 0.8, -16.0, -1.0, limitDb (-1.0) - 20.0 * std::log10 (0.8) },     // lowered under the ceiling
        { -69.5, 0.95, -16.0, -1.0, limitDb (-1.0) - 20.0 * std::log10 (0.95) },   // no loudness trim, still pulled under
        { -69.5, 0.1, -16.0, -1.0, 0.0 },
        { -10.0, 0.5, -16.0, -1.0, -3.0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (finalTrimDb (c.lufs, c.truePeak, c.target, c.ceiling), c.trim, 1e-9) << c.lufs << " " << c.truePeak;

    std::vector<float> in (48000 * 5, 0.1f), out (in.size());
    const float* inputs[] { in.data() };
    float* outputs[] { out.data() };
    // Already set when the render starts: it must return false and leave the progress close to
    // zero instead of working through all five seconds.
    std::atomic<bool> cancel { true };
    std::atomic<float> progress { 0.0f };
    EXPECT_FALSE (renderRecording (inputs, outputs, 1, (std::int64_t) in.size(), 48000.0, {}, &progress, &cancel));
    EXPECT_LT (progress.load(), 0.01f);
}
