#include "tests/keva/filemode/TestMaterial.h"

#include "keva/processor/FileJobs.h"
#include "saferead/Mp3Frames.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cstring>

// MP3 files are checked before JUCE's decoder sees them: a crafted stream is
// refused, what encoders write loads as the decoder reads it.
namespace
{
using keva::test::TestMaterial;

using keva::test::formats;

zel::saferead::Mp3Check checkFile (const juce::File& file)
{
    juce::MemoryBlock bytes;
    EXPECT_TRUE (file.loadFileAsData (bytes)) << file.getFullPathName();
    return zel::saferead::checkMp3Frames (static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize());
}

// The fuzzer's input that took JUCE's decoder past a granule (UBSan: index
// 576 out of bounds in the intensity-stereo step): a mono MPEG-2.5 stream
// with one joint-stereo frame whose right channel reaches the last band.
TEST (Mp3Loading, CraftedSideInformationIsRefusedBeforeTheDecoder)
{
    juce::MemoryBlock input;
    ASSERT_TRUE (juce::File (KEVA_RECORDING_CORPUS).getChildFile ("mp3-intensity-past-granule.bin").loadFileAsData (input));
    // The fuzz input's first byte picks the extension.
    const auto file = TestMaterial::get().folder().getChildFile ("crafted.mp3");
    ASSERT_TRUE (file.replaceWithData (static_cast<const char*> (input.getData()) + 1, input.getSize() - 1));

    const auto check = checkFile (file);
    EXPECT_FALSE (check.safe);
    EXPECT_STREQ (check.reason, "intensity stereo on a right channel that may reach the last band");
    EXPECT_EQ (check.refusedAt, 0x644);

    const auto plan = keva::checkFileForLoading (formats(), file);
    EXPECT_FALSE (plan.accepted());
    EXPECT_EQ (plan.message, "Can't open crafted.mp3: unsupported or damaged file.");

    // The same bytes under another extension never reach the MP3 decoder,
    // so they are not its check's business.
    const auto asWav = file.withFileExtension ("wav");
    ASSERT_TRUE (file.copyFileTo (asWav));
    EXPECT_EQ (keva::checkFileForLoading (formats(), asWav).message, "Can't open crafted.wav: unsupported or damaged file.");
}

// Real encodings of every kind ffmpeg (LAME) writes load, and exactly as
// JUCE's decoder reads them: MPEG-1, -2 and -2.5 rates, mono, stereo, joint
// stereo, constant and variable bit rate (Xing/Info frame), ID3v2 and ID3v1
// tags. (LAME writes no intensity stereo; the check's cases for it are in
// the safe reading layer's tests.)
TEST (Mp3Loading, EncodedFilesLoadAsTheDecoderReadsThem)
{
    struct Case { int rate; bool stereo; const char* options; };
    const Case cases[] = {
        { 48000, false, "-b:a 192k" },
        { 44100, true, "-b:a 128k -joint_stereo 1 -write_id3v1 1" },
        { 44100, true, "-b:a 320k -joint_stereo 0" },
        { 32000, true, "-q:a 2 -joint_stereo 1" },
        { 22050, false, "-q:a 4" },
        { 24000, true, "-b:a 64k -joint_stereo 1 -id3v2_version 3" },
        { 16000, true, "-q:a 6 -joint_stereo 0" },
        { 11025, true, "-b:a 32k -joint_stereo 1" },
        { 8000, false, "-b:a 16k -write_xing 0" },
    };
    auto& material = TestMaterial::get();
    for (const auto& c : cases)
    {
        const auto what = juce::String (c.rate) + (c.stereo ? " stereo " : " mono ") + c.options;
        auto source = material.variant ("noisy", 3.0, c.rate);
        if (c.stereo)
        {
            // Two different channels, so that loading keeps both.
            const auto other = material.variant ("clean", 3.0, c.rate);
            source = material.folder().getChildFile ("pair-" + juce::String (c.rate) + ".wav");
            if (! source.existsAsFile())
                TestMaterial::run ("sox -M " + TestMaterial::q (material.variant ("noisy", 3.0, c.rate)) + " "
                                   + TestMaterial::q (other) + " " + TestMaterial::q (source));
        }
        const auto file = material.folder().getChildFile ("encoded-" + juce::String (&c - cases) + ".mp3");
        ASSERT_TRUE (TestMaterial::run ("ffmpeg -y -loglevel error -i " + TestMaterial::q (source)
                                        + " -codec:a libmp3lame " + c.options + " " + TestMaterial::q (file)))
            << what;

        const auto check = checkFile (file);
        EXPECT_TRUE (check.safe) << what << ": " << check.reason;
        EXPECT_GT (check.frames, (int) (2.5 * c.rate / 1152)) << what;

        auto plan = keva::checkFileForLoading (formats(), file);
        ASSERT_TRUE (plan.accepted()) << what << ": " << plan.message;
        EXPECT_EQ (plan.channels, c.stereo ? 2 : 1) << what;
        // The stream's own length (the reader alone doubles MPEG-2/2.5's):
        // 3 s plus the encoder's delay and padding.
        const auto frames = plan.frames;
        EXPECT_GE (frames, 3 * c.rate) << what;
        EXPECT_LE (frames, 3 * c.rate + 3 * 1152) << what;
        keva::FileJobSignals signals;
        const auto loaded = keva::runLoadJob (std::move (plan), file.getFileName(), -16.0, -1.0, signals);
        ASSERT_NE (loaded.recording, nullptr) << what << ": " << loaded.message;

        std::unique_ptr<juce::AudioFormatReader> reader (formats().createReaderFor (file));
        ASSERT_NE (reader, nullptr) << what;
        juce::AudioBuffer<float> plain ((int) reader->numChannels, (int) frames);
        reader->read (&plain, 0, (int) frames, 0, true, true);
        ASSERT_EQ (loaded.recording->getNumChannels(), plain.getNumChannels()) << what;
        ASSERT_EQ (loaded.recording->getNumSamples(), plain.getNumSamples()) << what;
        for (int ch = 0; ch < plain.getNumChannels(); ++ch)
            EXPECT_EQ (std::memcmp (loaded.recording->getReadPointer (ch), plain.getReadPointer (ch),
                                    sizeof (float) * (size_t) frames), 0)
                << what << ", channel " << ch;
    }
}
// Asked for more than its frames hold (as JUCE's own length would ask of an
// MPEG-2 file), the load job reads on in silence: the reader, asked again
// after running out, would seek back and decode frames again.
TEST (Mp3Loading, NothingIsDecodedAfterTheFramesRunOut)
{
    auto& material = TestMaterial::get();
    const auto file = material.folder().getChildFile ("runs-out.mp3");
    ASSERT_TRUE (TestMaterial::run ("ffmpeg -y -loglevel error -i " + TestMaterial::q (material.variant ("noisy", 3.0, 16000))
                                    + " -codec:a libmp3lame -q:a 6 " + TestMaterial::q (file)));
    auto plan = keva::checkFileForLoading (formats(), file);
    ASSERT_TRUE (plan.accepted()) << plan.message;
    const auto held = plan.frames;
    plan.frames = 4 * 65536; // several of the job's reads past the last frame
    plan.source = keva::readerFrames (*plan.reader, plan.frames);
    keva::FileJobSignals signals;
    const auto loaded = keva::runLoadJob (std::move (plan), file.getFileName(), -16.0, -1.0, signals);
    ASSERT_NE (loaded.recording, nullptr) << loaded.message;

    std::unique_ptr<juce::AudioFormatReader> reader (formats().createReaderFor (file));
    juce::AudioBuffer<float> plain (1, 4 * 65536);
    reader->read (&plain, 0, plain.getNumSamples(), 0, true, false);
    EXPECT_EQ (std::memcmp (loaded.recording->getReadPointer (0), plain.getReadPointer (0), sizeof (float) * 4 * 65536), 0);
    for (int i = (int) held + 1152; i < 4 * 65536; ++i)
        ASSERT_EQ (loaded.recording->getSample (0, i), 0.0f) << i;
}
} // namespace
