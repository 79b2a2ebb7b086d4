#pragma once

#include "module/devices/SnapshotSlot.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <optional>
#include <vector>

namespace zel
{
// The channel routing of one audio module: which OBS block channels and which
// subscribed device channels feed which processor channel (input matrix), and
// which processor channels go back to the OBS channels and the subscribed
// device outputs (output matrix). Rows are sources (input) or destinations
// (output), columns are processor channels; for a call with E extra channels
// the last E rows are the extra (device) channels, the rows before them the
// OBS channels.
//
// Threading contract: applyInputMapping and applyOutputMapping run on the
// audio thread; they take the current pair of matrices from a snapshot slot
// and never lock, allocate or free. Every other member runs on the message
// thread (or another non-real-time thread, never two at once): each change
// publishes a complete new pair, so the audio thread never sees half a change,
// and the replaced pair is freed on the publishing thread.
class ChannelMappingState
{
public:
    using Matrix = std::vector<std::vector<bool>>;

    ChannelMappingState();

    void applyInputMapping (const float* const* obsIn, const juce::AudioBuffer<float>& extraIn,
                            juce::AudioBuffer<float>& dest, int numObs, int numSamples, int numExtraRows) const noexcept;

    void applyOutputMapping (const juce::AudioBuffer<float>& src, float* const* obsOut,
                             juce::AudioBuffer<float>& extraOut, int numObs, int numSamples, int numExtraRows) const noexcept;

    // Whether both sides are the numChannels x numChannels identity: for a
    // call with no extra rows the mapping then hands every channel on as it
    // came, and a caller may skip it (and its copies). Audio thread; never
    // locks or allocates.
    bool isIdentity (int numChannels) const noexcept;

    // Publish one side and keep the other. A matrix of two or more rows whose
    // lengths differ is ignored.
    void setInputMapping (const Matrix& matrix);
    void setOutputMapping (const Matrix& matrix);

    Matrix getInputMapping() const;
    Matrix getOutputMapping() const;

    // numChannels x numChannels identities on both sides (both empty for 0 or less).
    void resetToDiagonal (int numChannels);

    // Makes both sides numChannels x numChannels when either side has another
    // row count, keeping old bits and putting new rows on the diagonal.
    void resize (int numChannels);

    // The persisted form: an element named tagName with one "Row" child per
    // row, whose "data" attribute holds "1" or "0" per column.
    static std::unique_ptr<juce::XmlElement> matrixToXml (const Matrix& matrix, const juce::String& tagName);
    // Reads one row per child element, whatever its tag: "1" is a set bit, any
    // other character a clear one, a missing "data" an empty row.
    static Matrix matrixFromXml (const juce::XmlElement& element);

    // The same for outside input, refusing what no writer makes: a row with
    // other characters than "0" and "1", rows of different lengths, more than
    // maxRows rows or maxColumns columns. Nothing, and the reason, when refused.
    static constexpr int maxRows = 1024, maxColumns = 64;
    static std::optional<Matrix> matrixFromXmlChecked (const juce::XmlElement& element, juce::String& whyNot);

private:
    struct Snapshot
    {
        Matrix input;
        Matrix output;
        // The size of the identity both sides are, or -1 when they are not.
        int identitySize = -1;
    };

    void publish (Matrix input, Matrix output);

    SnapshotSlot<const Snapshot> slot;
};
} // namespace zel
