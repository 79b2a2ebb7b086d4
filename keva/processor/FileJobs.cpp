#include "keva/processor/FileJobs.h"

#include "keva/processor/FileRender.h"
#include "keva/processor/HelperThreads.h"
#include "keva/processor/WrittenFrames.h"
#include "saferead/AudioFileChunks.h"
#include "saferead/Mp3Frames.h"
#include "saferead/NonFiniteSamples.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace keva
{
namespace
{
constexpr int readChunk = 65536;
constexpr int writeChunk = 32768;
constexpr float ditherCap = 0.9999999f;

const juce::String tooLongAfterLoading = "That file is too long for File mode (max about 2 hours).";

juce::String outOfMemoryMessage (const juce::String& fileName)
{
    return "Not enough memory to load " + fileName + " in File mode.";
}

juce::String cannotOpen (const juce::File& file, const juce::String& why)
{
    return "Can't open " + file.getFileName() + ": " + why;
}

juce::AudioFormat* formatNamed (juce::AudioFormatManager& formats, const juce::String& name)
{
    for (auto* format : formats)
        if (format->getFormatName() == name)
            return format;
    return nullptr;
}

// JUCE's WAV and AIFF readers copy only these sample sizes; any other leaves
// the destination as it was.
bool juceCopiesSampleSize (unsigned int bits)
{
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// A compressed file's first buffer: what its header claims, but no more
// than a generous count of frames per byte of the file (a lying header
// cannot make the job allocate for audio the file could not hold); more
// comes in steps as the decoder gives it.
constexpr std::int64_t plausibleFramesPerByte = 16;

bool wouldOpenAs (juce::AudioFormatManager& formats, const juce::File& file, const char* formatName)
{
    for (auto* format : formats)
        if (format->getFormatName() == formatName && format->canHandleFile (file))
            return true;
    return false;
}

// JUCE's MP3 reader decodes frames as it opens a file, trusting their side
// information: a file it would be given is checked first.
bool wouldOpenAsMp3 (juce::AudioFormatManager& formats, const juce::File& file)
{
    return wouldOpenAs (formats, file, "MP3 file");
}

// JUCE's WAV and AIFF readers trust their metadata chunks' lengths and
// counts as they open a file: a file they would be given is checked first.
bool chunksAreSafe (juce::AudioFormatManager& formats, const juce::File& file)
{
    if (! wouldOpenAs (formats, file, "WAV file") && ! wouldOpenAs (formats, file, "AIFF file"))
        return true;
    if (file.getSize() == 0)
        return true; // nothing to parse
    juce::MemoryMappedFile mapped (file, juce::MemoryMappedFile::readOnly);
    return mapped.getData() != nullptr // unchecked bytes never reach the reader
           && zel::saferead::audioFileChunksAreSafe (static_cast<const std::uint8_t*> (mapped.getData()), mapped.getSize());
}

zel::saferead::Mp3Check checkMp3File (const juce::File& file)
{
    zel::saferead::Mp3Check refused;
    refused.safe = false;
    if (file.getSize() == 0)
        return {}; // nothing to decode
    juce::MemoryMappedFile mapped (file, juce::MemoryMappedFile::readOnly);
    if (mapped.getData() == nullptr)
        return refused; // unchecked bytes never reach the decoder
    return zel::saferead::checkMp3Frames (static_cast<const std::uint8_t*> (mapped.getData()), mapped.getSize());
}

// Runs a job body so that nothing thrown leaves the worker thread.
template <typename Result, typename Body>
Result guarded (const juce::String& memoryMessage, const juce::String& otherMessage, Body&& body)
{
    try
    {
        return body();
    }
    catch (const std::bad_alloc&)
    {
        Result failed;
        failed.message = memoryMessage;
        return failed;
    }
    catch (...)
    {
        Result failed;
        failed.message = otherMessage;
        return failed;
    }
}

// The file stream under a writer, which the writer owns and closes: it
// keeps whether every byte reached the file, flush at close included, for
// the job to read after the writer is gone.
class CheckedFileStream final : public juce::OutputStream
{
public:
    // A large buffer: a whole recording goes through it, in few system calls.
    CheckedFileStream (const juce::File& file, bool& writtenOk) : stream (file, 1 << 18), ok (writtenOk)
    {
        ok = stream.openedOk();
    }
    ~CheckedFileStream() override
    {
        stream.flush();
        ok = ok && stream.getStatus().wasOk();
    }

    bool openedOk() const { return stream.openedOk(); }
    void flush() override { stream.flush(); }
    bool setPosition (juce::int64 position) override { return stream.setPosition (position); }
    juce::int64 getPosition() override { return stream.getPosition(); }
    bool write (const void* data, size_t bytes) override
    {
        const auto written = stream.write (data, bytes);
        ok = ok && written;
        return written;
    }

private:
    juce::FileOutputStream stream;
    bool& ok;
};

void finish (FileJobSignals& signals, bool succeeded)
{
    signals.workerSucceeded.store (succeeded);
    signals.workerDone.store (true);
}
} // namespace

const std::array<ExportFormat, 7>& exportFormats()
{
    static const std::array<ExportFormat, 7> formats { {
        { 1, "WAV  24-bit", ".wav", 24, false, false },
        { 2, "WAV  16-bit (dithered)", ".wav", 16, false, true },
        { 3, "WAV  32-bit float", ".wav", 32, true, false },
        { 4, "AIFF  24-bit", ".aiff", 24, false, false },
        { 5, "FLAC  24-bit", ".flac", 24, false, false },
        { 6, "FLAC  16-bit (dithered)", ".flac", 16, false, true },
        { 7, "OGG Vorbis (high quality)", ".ogg", 16, false, false },
    } };
    return formats;
}

LoadPlan checkFileForLoading (juce::AudioFormatManager& formats, const juce::File& file)
{
    LoadPlan plan;
    const auto damaged = cannotOpen (file, "unsupported or damaged file.");
    const auto mp3 = wouldOpenAsMp3 (formats, file);
    const auto mp3Check = mp3 ? checkMp3File (file) : zel::saferead::Mp3Check {};
    std::unique_ptr<juce::AudioFormatReader> reader (mp3Check.safe && chunksAreSafe (formats, file) ? formats.createReaderFor (file)
                                                                                                    : nullptr);
    // A header's rate reaches every filter of the engine: only rates the
    // engine is made for are taken.
    if (reader == nullptr || ! (reader->sampleRate >= minSampleRate && reader->sampleRate <= maxSampleRate)
        || reader->numChannels < 1)
    {
        plan.message = damaged;
        return plan;
    }

    const auto format = reader->getFormatName();
    const auto channels = (int) std::min<unsigned int> (reader->numChannels, 2);
    std::int64_t frames = 0;
    std::unique_ptr<RecordingFrames> source;
    if (format == "WAV file" || format == "AIFF file")
    {
        // Uncompressed formats store every frame: only the frames the bytes
        // after the data start hold are read, in JUCE's own layout.
        auto* audioFormat = formatNamed (formats, format);
        const auto layout = audioFormat != nullptr ? uncompressedLayout (*audioFormat, file) : UncompressedLayout {};
        if (layout.known && layout.frameBytes > juceReadBufferBytes)
        {
            plan.message = cannotOpen (file, "its " + juce::String (reader->numChannels)
                                                 + " channels are more than File mode can read.");
            return plan;
        }
        if (! juceCopiesSampleSize (reader->bitsPerSample))
        {
            plan.message = cannotOpen (file, juce::String (reader->bitsPerSample) + "-bit samples are not supported.");
            return plan;
        }
        // An AIFF's sound data offset may point before the file's start;
        // JUCE would read the header as audio.
        if (layout.known
            && (layout.frameBytes != (int) (reader->numChannels * reader->bitsPerSample / 8) || layout.dataStart < 0))
        {
            plan.message = damaged;
            return plan;
        }
        frames = layout.framesOnDisk;
        source = readerFrames (*reader, frames);
    }
    else if (mp3 && format == "MP3 file")
    {
        // Past its last frame the MP3 reader gives zeros, or, on the next
        // read, frames decoded again after a seek: only what the frames
        // hold is read.
        frames = std::min<std::int64_t> (std::max<std::int64_t> (0, reader->lengthInSamples), mp3Check.samples);
        source = readerFrames (*reader, frames);
    }
    else
    {
        // A compressed file's length is its header's claim: the codec's
        // decoder gives what is really there.
        plan.lengthKnown = false;
        frames = std::max<std::int64_t> (0, reader->lengthInSamples);
        source = decodedFrames (file, format);
        if (source == nullptr)
        {
            plan.message = damaged;
            return plan;
        }
    }

    if (plan.lengthKnown && frames < (std::int64_t) (reader->sampleRate * 0.5))
    {
        plan.message = "That file is too short.";
        return plan;
    }
    if (channels * frames > maxSamples && frames > maxSamples)
    {
        plan.message = "That file is too long for File mode (max about 2 hours). Split it, or use KEVA as a plug-in.";
        return plan;
    }

    plan.channels = channels;
    plan.frames = frames;
    plan.sampleRate = reader->sampleRate;
    plan.bitsPerSample = (int) reader->bitsPerSample;
    plan.floatingPoint = reader->usesFloatingPointData;
    plan.fileChannels = (int) reader->numChannels;
    plan.fileBytes = file.getSize();
    plan.source = std::move (source);
    plan.reader = std::move (reader);
    return plan;
}

LoadResult runLoadJob (LoadPlan plan, const juce::String& fileName, double targetLufs, double ceilingDb,
                       FileJobSignals& signals)
{
    auto result = guarded<LoadResult> (outOfMemoryMessage (fileName), "Can't open " + fileName + ": unsupported or damaged file.", [&] {
        LoadResult r;
        auto& source = *plan.source;
        const auto known = plan.lengthKnown;
        const auto stereo = plan.channels > 1;
        const auto keptLimit = std::min (plan.maxKeptSamples, maxSamples);
        // A compressed file starts from a bounded guess and grows; a known
        // length is allocated once.
        auto capacity = known ? plan.frames
                              : std::clamp<std::int64_t> (std::min (plan.frames, plausibleFramesPerByte * plan.fileBytes),
                                                          std::min<std::int64_t> (readChunk, keptLimit / plan.channels),
                                                          keptLimit / plan.channels);
        // A stereo file too large to keep both channels can still be loaded
        // if they are the same: then only the left one is kept while the
        // difference is measured, so memory never exceeds the limit.
        auto keepBoth = ! stereo || plan.channels * capacity <= keptLimit;

        auto buffer = std::make_unique<juce::AudioBuffer<float>> (keepBoth ? plan.channels : 1, (int) capacity);
        buffer->clear();
        juce::AudioBuffer<float> scratch (stereo ? 2 : 1, readChunk);
        double leftPeak = 0.0, difference = 0.0;
        const auto measureBoth = [&] (std::int64_t from, std::int64_t to, const float* left, const float* right) {
            for (auto i = from; i < to; ++i)
            {
                leftPeak = std::max (leftPeak, (double) std::abs (left[i]));
                difference = std::max (difference, (double) std::abs (left[i] - right[i]));
            }
        };
        const auto channelsAreSame = [&] { return difference <= 0.001 * std::max (1e-9, leftPeak); };
        // Decoded integers are always finite; only floating-point data can
        // bring non-finite samples.
        const auto mayHoldNonFinite = plan.floatingPoint;
        const auto makeFinite = [mayHoldNonFinite] (juce::AudioBuffer<float>& b, int start, int count) {
            if (mayHoldNonFinite)
                for (int c = 0; c < b.getNumChannels(); ++c)
                    zel::saferead::replaceNonFinite (b.getWritePointer (c, start), count);
        };

        // A mono recording of known length is measured on other cores while
        // it is decoded (a stereo one only once the fold is decided; one that
        // grows moves in memory, so it is measured once it is complete).
        WrittenFrames decoded;
        FileAnalysis followed;
        HelperThreads measuring;
        StopFollowersOnExit stopOnExit { decoded };
        const auto following = known && ! stereo;
        if (following)
        {
            const float* const mono[] { buffer->getReadPointer (0) };
            measuring.run ([&decoded, &followed, mono, frames = capacity, rate = plan.sampleRate] {
                followed = analyseRecording (mono, 1, frames, rate, &decoded);
            });
        }

        std::int64_t loaded = 0;
        for (;;)
        {
            if (loaded == capacity)
            {
                if (known)
                    break;
                const auto kept = buffer->getNumChannels();
                const auto limit = keptLimit / kept;
                if (capacity >= limit)
                {
                    if (kept == 1)
                    {
                        // At the limit: one frame more is too long.
                        if (source.read (scratch, 0, 1) > 0)
                        {
                            r.message = tooLongAfterLoading;
                            return r;
                        }
                        break;
                    }
                    // Both channels no longer fit: go on with the left one
                    // alone if they are the same so far.
                    measureBoth (0, loaded, buffer->getReadPointer (0), buffer->getReadPointer (1));
                    if (! channelsAreSame())
                    {
                        r.message = tooLongAfterLoading;
                        return r;
                    }
                    buffer->setSize (1, (int) capacity, true, false, true);
                    keepBoth = false;
                    continue;
                }
                capacity = std::min (limit, std::max (2 * capacity, capacity + readChunk));
                buffer->setSize (kept, (int) capacity, true, true, false);
            }

            const auto count = (int) std::min<std::int64_t> (readChunk, capacity - loaded);
            int got = 0;
            if (keepBoth)
            {
                got = source.read (*buffer, (int) loaded, count);
                makeFinite (*buffer, (int) loaded, got);
                if (following)
                    decoded.publish (loaded + got);
            }
            else
            {
                got = source.read (scratch, 0, count);
                makeFinite (scratch, 0, got);
                juce::FloatVectorOperations::copy (buffer->getWritePointer (0, (int) loaded), scratch.getReadPointer (0), got);
                measureBoth (0, got, scratch.getReadPointer (0), scratch.getReadPointer (1));
            }
            if (got <= 0)
                break;
            loaded += got;
            signals.progress.store ((float) (0.6 * std::clamp (source.fractionRead(), 0.0, 1.0)));
            if (signals.cancelRequested.load())
                return r;
        }

        const auto frames = loaded;
        if (frames < (std::int64_t) (plan.sampleRate * 0.5))
        {
            r.message = "That file is too short.";
            return r;
        }
        if (frames != capacity)
        {
            // The decoder ended before the planned length: the measurement
            // following it stops, and the recording is measured as it is.
            decoded.stop();
            measuring.join();
            buffer->setSize (buffer->getNumChannels(), (int) frames, true, false, false);
        }

        if (stereo && keepBoth)
            measureBoth (0, frames, buffer->getReadPointer (0), buffer->getReadPointer (1));
        if (stereo)
        {
            const auto same = channelsAreSame();
            if (same && buffer->getNumChannels() == 2)
                buffer->setSize (1, (int) frames, true, false, true);
            else if (! same && ! keepBoth)
            {
                r.message = tooLongAfterLoading;
                return r;
            }
        }

        if (following && frames == capacity)
        {
            stopOnExit.finished = true;
            decoded.publish (frames);
            measuring.join();
            r.analysis = followed;
        }
        else
            r.analysis = analyseRecording (buffer->getArrayOfReadPointers(), buffer->getNumChannels(), frames,
                                           plan.sampleRate);
        signals.progress.store (1.0f);
        r.suggestion = suggestSettings (r.analysis, targetLufs, ceilingDb);
        r.recording = std::move (buffer);
        return r;
    });

    plan.source.reset();
    plan.reader.reset();
    finish (signals, result.recording != nullptr);
    return result;
}

ProcessResult runProcessJob (const juce::AudioBuffer<float>& recording, double sampleRate,
                             const EngineSettings& settings, FileJobSignals& signals)
{
    auto result = guarded<ProcessResult> ("Not enough memory to process the recording.", "Processing failed.", [&] {
        ProcessResult r;
        // Not cleared: a finished render writes every sample, an unfinished one is dropped.
        auto output = std::make_unique<juce::AudioBuffer<float>> (recording.getNumChannels(), recording.getNumSamples());
        // The output is measured on other cores right behind its final trim.
        WrittenFrames trimmed;
        FileAnalysis followed;
        HelperThreads measuring;
        StopFollowersOnExit stopOnExit { trimmed };
        const auto* const* finishedOutput = output->getArrayOfReadPointers();
        measuring.run ([&, channels = output->getNumChannels(), frames = (std::int64_t) output->getNumSamples()] {
            followed = analyseRecording (finishedOutput, channels, frames, sampleRate, &trimmed);
        });
        if (! renderRecording (recording.getArrayOfReadPointers(), output->getArrayOfWritePointers(),
                               recording.getNumChannels(), recording.getNumSamples(), sampleRate, settings,
                               &signals.progress, &signals.cancelRequested, &trimmed))
            return r;
        stopOnExit.finished = true;
        measuring.join();
        r.analysis = followed;
        r.settings = settings;
        r.processed = std::move (output);
        return r;
    });
    finish (signals, result.processed != nullptr);
    return result;
}

bool replaceAtomically (const juce::File& written, const juce::File& target)
{
    // rename(2) within one folder: the target is either the old file or the new one.
    return written.replaceFileIn (target);
}

juce::File temporaryFileFor (const juce::File& target)
{
    return target.getSiblingFile ("." + target.getFileName() + ".part");
}

ExportResult runExportJob (const juce::AudioBuffer<float>& processed, double sampleRate, const juce::File& target,
                           int row, int channels, FileJobSignals& signals, const ReplaceFile& replace)
{
    const auto failure = "Could not write " + target.getFileName();
    const auto temporary = temporaryFileFor (target);

    auto result = guarded<ExportResult> (failure, failure, [&] {
        ExportResult r;
        r.message = failure;
        const auto& format = exportFormats()[(size_t) juce::jlimit (0, 6, row)];
        const juce::String extension (format.extension);
        channels = juce::jlimit (1, 2, channels);

        std::unique_ptr<juce::AudioFormat> audioFormat;
        if (extension == ".wav")
            audioFormat = std::make_unique<juce::WavAudioFormat>();
        else if (extension == ".aiff")
            audioFormat = std::make_unique<juce::AiffAudioFormat>();
        else if (extension == ".flac")
            audioFormat = std::make_unique<juce::FlacAudioFormat>();
        else
            audioFormat = std::make_unique<juce::OggVorbisAudioFormat>();

        temporary.deleteFile();
        bool streamOk = false;
        auto stream = std::make_unique<CheckedFileStream> (temporary, streamOk);
        if (! stream->openedOk())
            return r;

        juce::StringPairArray metadata;
        metadata.set (juce::WavAudioFormat::bwavOriginator, "KEVA by Ondrel Audio");
        int quality = 0;
        if (extension == ".ogg")
            quality = std::max (0, (int) std::floor (3.0 * audioFormat->getQualityOptions().size() / 4.0));

        // JUCE 7 writes 32-bit WAV as floating point; the integer rows ask
        // for their bit depth.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            audioFormat->createWriterFor (stream.get(), sampleRate, (unsigned int) channels, format.bits, metadata, quality));
        if (writer == nullptr)
            return r; // the stream is still ours and goes with `stream`
        stream.release();

        juce::Random dither (0x4B455641);
        auto nextDither = [&dither] { return std::min (ditherCap, dither.nextFloat()); };

        juce::AudioBuffer<float> scratch (format.dither ? channels : 0, format.dither ? writeChunk : 0);
        const auto total = (std::int64_t) processed.getNumSamples();
        const auto sourceChannels = processed.getNumChannels();
        bool complete = true;

        for (std::int64_t s = 0; s < total; s += writeChunk)
        {
            const auto count = (int) std::min<std::int64_t> (writeChunk, total - s);
            // Undithered rows write the recording's own samples (a mono one
            // to both channels when two are asked for) without a copy.
            const float* sources[3] {}; // null-terminated, as a buffer's channel list is
            for (int c = 0; c < channels; ++c)
            {
                const auto* in = processed.getReadPointer (std::min (c, sourceChannels - 1), (int) s);
                sources[c] = in;
                if (! format.dither)
                    continue;
                auto* out = scratch.getWritePointer (c);
                for (int i = 0; i < count; ++i)
                {
                    const auto u1 = nextDither();
                    const auto u2 = nextDither();
                    out[i] = in[i] + (u1 - u2) * (1.0f / 32768.0f);
                }
                sources[c] = out;
            }
            if (! writer->writeFromFloatArrays (sources, channels, count))
            {
                complete = false;
                break;
            }
            signals.progress.store ((float) ((double) s / (double) std::max<std::int64_t> (1, total)));
            if (signals.cancelRequested.load())
            {
                complete = false;
                break;
            }
        }

        writer.reset(); // finishes the file and closes the stream

        if (! complete || ! streamOk)
            return r;
        if (! replace (temporary, target))
        {
            r.message = failure + ": the file could not be replaced, the old one is kept.";
            return r;
        }
        r.writtenPath = target.getFullPathName();
        r.message = {};
        return r;
    });

    if (result.writtenPath.isEmpty())
        temporary.deleteFile();
    finish (signals, result.writtenPath.isNotEmpty());
    return result;
}
} // namespace keva
