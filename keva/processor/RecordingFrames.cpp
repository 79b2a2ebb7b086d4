#include "keva/processor/RecordingFrames.h"

#include <FLAC/stream_decoder.h>
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace keva
{
namespace
{
// JUCE keeps a mapped reader's layout protected; a pointer to member named
// through a class of ours reads it on any mapped reader. The layout is the
// one JUCE's stream reader of the same file reads with: both are made by the
// same header parse.
struct MappedLayout : juce::MemoryMappedAudioFormatReader
{
    static std::int64_t dataStart (const juce::MemoryMappedAudioFormatReader& r) noexcept
    {
        return r.*(&MappedLayout::dataChunkStart);
    }
    static int frameBytes (const juce::MemoryMappedAudioFormatReader& r) noexcept
    {
        return r.*(&MappedLayout::bytesPerFrame);
    }
};

// Where channel 0 and channel 1 of a decoded frame go; a mono decode gives
// its one channel to both.
void copyFrames (juce::AudioBuffer<float>& into, int start, const float* left, const float* right, int count)
{
    juce::FloatVectorOperations::copy (into.getWritePointer (0, start), left, count);
    if (into.getNumChannels() > 1)
        juce::FloatVectorOperations::copy (into.getWritePointer (1, start), right != nullptr ? right : left, count);
}

class ReaderFrames final : public RecordingFrames
{
public:
    ReaderFrames (juce::AudioFormatReader& r, std::int64_t count)
        : reader (r), frames (std::max<std::int64_t> (0, count)),
          // JUCE's MP3 reader, asked again once it has run out of frames,
          // seeks back and decodes frames again: after its first short read
          // the rest is silence (that read itself ends in zeros).
          readerSeeksWhenOut (r.getFormatName() == "MP3 file")
    {
    }

    int read (juce::AudioBuffer<float>& into, int start, int count) override
    {
        const auto n = (int) std::min<std::int64_t> (count, frames - position);
        if (n <= 0)
            return 0;
        if (decoderRanOut)
            into.clear (start, n);
        else if (! reader.read (&into, start, n, position, true, into.getNumChannels() > 1) && readerSeeksWhenOut)
            decoderRanOut = true;
        position += n;
        return n;
    }

    double fractionRead() const override
    {
        return frames > 0 ? (double) position / (double) frames : 1.0;
    }

private:
    juce::AudioFormatReader& reader;
    const std::int64_t frames;
    const bool readerSeeksWhenOut;
    std::int64_t position = 0;
    bool decoderRanOut = false;
};

// libFLAC's stream decoder, one frame at a time: a frame's samples wait in
// `pending` until read.
class FlacFrames final : public RecordingFrames
{
public:
    explicit FlacFrames (const juce::File& file) : fileBytes (std::max<std::int64_t> (1, file.getSize()))
    {
        decoder = FLAC__stream_decoder_new();
        opened = decoder != nullptr
                 && FLAC__stream_decoder_init_file (decoder, file.getFullPathName().toRawUTF8(), writeFrame, nullptr,
                                                    onError, this)
                        == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    }

    ~FlacFrames() override
    {
        if (decoder != nullptr)
        {
            FLAC__stream_decoder_finish (decoder);
            FLAC__stream_decoder_delete (decoder);
        }
    }

    bool openedOk() const noexcept { return opened; }

    int read (juce::AudioBuffer<float>& into, int start, int count) override
    {
        int given = 0;
        while (given < count)
        {
            if (pendingUsed < pendingFrames)
            {
                const auto n = std::min (count - given, pendingFrames - pendingUsed);
                copyFrames (into, start + given, pending[0].data() + pendingUsed,
                            pendingChannels > 1 ? pending[1].data() + pendingUsed : nullptr, n);
                pendingUsed += n;
                given += n;
                continue;
            }
            if (ended || ! decodeNext())
                break;
        }
        return given;
    }

    double fractionRead() const override
    {
        FLAC__uint64 position = 0;
        if (! FLAC__stream_decoder_get_decode_position (decoder, &position))
            return ended ? 1.0 : 0.0;
        return std::min (1.0, (double) position / (double) fileBytes);
    }

private:
    // Decodes until a frame arrives; false once the stream has ended.
    // Metadata blocks and lost sync give no frame but move the decoder on;
    // calls that no longer move it end the stream.
    bool decodeNext()
    {
        pendingFrames = pendingUsed = 0;
        int stalledCalls = 0;
        for (;;)
        {
            FLAC__uint64 before = 0, after = 0;
            const auto hadPosition = FLAC__stream_decoder_get_decode_position (decoder, &before);
            const auto ok = FLAC__stream_decoder_process_single (decoder);
            if (pendingFrames > 0)
                return true;
            if (! ok || FLAC__stream_decoder_get_state (decoder) >= FLAC__STREAM_DECODER_END_OF_STREAM)
                break;
            const auto moved = ! hadPosition || ! FLAC__stream_decoder_get_decode_position (decoder, &after) || after != before;
            stalledCalls = moved ? 0 : stalledCalls + 1;
            if (stalledCalls > maxStalledCalls)
                break;
        }
        ended = true;
        return false;
    }

    static FLAC__StreamDecoderWriteStatus writeFrame (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                      const FLAC__int32* const buffer[], void* data)
    {
        auto& self = *static_cast<FlacFrames*> (data);
        const auto frames = (int) frame->header.blocksize;
        const auto channels = (int) std::min<unsigned> (frame->header.channels, 2);
        const auto bits = (int) frame->header.bits_per_sample;
        if (frames <= 0 || channels < 1 || bits < 1 || bits > 32)
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        // The scale JUCE's readers give integer samples: full scale is 1.
        const auto scale = std::ldexp (1.0f, 1 - bits);
        for (int c = 0; c < channels; ++c)
        {
            auto& out = self.pending[(size_t) c];
            if ((int) out.size() < frames)
                out.resize ((size_t) frames);
            for (int i = 0; i < frames; ++i)
                out[(size_t) i] = (float) buffer[c][i] * scale;
        }
        self.pendingChannels = channels;
        self.pendingFrames = frames;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    // A damaged frame is the decoder's to handle (it skips to the next sync
    // or gives the frame as silence); what it gives is what is loaded.
    static void onError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

    static constexpr int maxStalledCalls = 16;

    FLAC__StreamDecoder* decoder = nullptr;
    const std::int64_t fileBytes;
    bool opened = false;
    bool ended = false;
    std::vector<float> pending[2];
    int pendingChannels = 0, pendingFrames = 0, pendingUsed = 0;
};

// libvorbisfile on the file: it gives the frames of each logical stream in
// turn, with a gap in the data reported as a hole.
class VorbisFrames final : public RecordingFrames
{
public:
    explicit VorbisFrames (const juce::File& file) : fileBytes (std::max<std::int64_t> (1, file.getSize()))
    {
        opened = ov_fopen (file.getFullPathName().toRawUTF8(), &vorbis) == 0;
    }

    ~VorbisFrames() override
    {
        if (opened)
            ov_clear (&vorbis);
    }

    bool openedOk() const noexcept { return opened; }

    int read (juce::AudioBuffer<float>& into, int start, int count) override
    {
        int given = 0;
        while (given < count && ! ended)
        {
            float** pcm = nullptr;
            int link = 0;
            const auto n = ov_read_float (&vorbis, &pcm, count - given, &link);
            if (n == OV_HOLE)
            {
                ended = ++holesInARow > maxHolesInARow;
                continue;
            }
            const auto* info = n > 0 ? ov_info (&vorbis, link) : nullptr;
            if (info == nullptr || info->channels < 1 || pcm == nullptr)
            {
                ended = true;
                break;
            }
            holesInARow = 0;
            copyFrames (into, start + given, pcm[0], info->channels > 1 ? pcm[1] : nullptr, (int) n);
            given += (int) n;
        }
        return given;
    }

    double fractionRead() const override
    {
        auto* self = const_cast<OggVorbis_File*> (&vorbis); // ov_raw_tell only reads
        const auto position = ov_raw_tell (self);
        return position < 0 ? (ended ? 1.0 : 0.0) : std::min (1.0, (double) position / (double) fileBytes);
    }

private:
    static constexpr int maxHolesInARow = 1000;

    OggVorbis_File vorbis {};
    const std::int64_t fileBytes;
    bool opened = false;
    bool ended = false;
    int holesInARow = 0;
};
} // namespace

UncompressedLayout uncompressedLayout (juce::AudioFormat& format, const juce::File& file)
{
    UncompressedLayout layout;
    std::unique_ptr<juce::MemoryMappedAudioFormatReader> mapped (format.createMemoryMappedReader (file));
    if (mapped == nullptr)
        return layout;
    layout.known = true;
    layout.frameBytes = MappedLayout::frameBytes (*mapped);
    layout.dataStart = MappedLayout::dataStart (*mapped);
    const auto bytesAfterStart = file.getSize() - layout.dataStart;
    layout.framesOnDisk = layout.frameBytes > 0 && layout.dataStart >= 0 && bytesAfterStart > 0
                              ? std::min<std::int64_t> (mapped->lengthInSamples, bytesAfterStart / layout.frameBytes)
                              : 0;
    layout.framesOnDisk = std::max<std::int64_t> (0, layout.framesOnDisk);
    return layout;
}

std::unique_ptr<RecordingFrames> readerFrames (juce::AudioFormatReader& reader, std::int64_t frames)
{
    return std::make_unique<ReaderFrames> (reader, frames);
}

std::unique_ptr<RecordingFrames> decodedFrames (const juce::File& file, const juce::String& formatName)
{
    if (formatName == "FLAC file")
    {
        auto flac = std::make_unique<FlacFrames> (file);
        if (flac->openedOk())
            return flac;
    }
    else if (formatName == "Ogg-Vorbis file")
    {
        auto vorbis = std::make_unique<VorbisFrames> (file);
        if (vorbis->openedOk())
            return vorbis;
    }
    return nullptr;
}
} // namespace keva
