/*
 * Holds a module's input and output routing matrices and mixes audio through them. Every change,
 * whether from a setter, a reset or a resize, ends in publish, which stores both matrices and a
 * precomputed identity mark as one immutable snapshot. Each apply call loads that snapshot once
 * and uses it to the end, so it works on a consistent pair. The XML functions are static and only
 * convert; a matrix they read takes effect once it is passed to a setter.
 */
#include "module/devices/ChannelMappingState.h"

#include <algorithm>

namespace zel
{
namespace
{
    using Matrix = ChannelMappingState::Matrix;

    // An empty matrix or a single row passes, as there is nothing to compare.
    bool rowsAgree (const Matrix& matrix)
    {
        if (matrix.size() < 2)
            return true;
        const auto length = matrix.front().size();
        return std::all_of (matrix.begin(), matrix.end(), [length] (const auto& row) { return row.size() == length; });
    }

    Matrix identity (int numChannels)
    {
        Matrix m;
        for (int i = 0; i < numChannels; ++i)
        {
            std::vector<bool> row (static_cast<std::size_t> (numChannels), false);
            row[static_cast<std::size_t> (i)] = true;
            m.push_back (std::move (row));
        }
        return m;
    }

    // An empty matrix passes too, and publish then records size 0; isIdentity turns that down by
    // requiring numChannels above 0.
    bool isIdentityMatrix (const Matrix& m)
    {
        for (std::size_t i = 0; i < m.size(); ++i)
        {
            if (m[i].size() != m.size())
                return false;
            for (std::size_t c = 0; c < m.size(); ++c)
                if (m[i][c] != (i == c))
                    return false;
        }
        return true;
    }

    // Old rows are kept by index and padded with clear bits; only rows past the old ones go on the
    // diagonal. Growing rows 11, 01 to 3 channels gives 110, 010, 001; shrinking cuts rows and
    // columns at the end.
    Matrix resized (const Matrix& old, int numChannels)
    {
        Matrix m;
        const auto n = static_cast<std::size_t> (numChannels);
        for (std::size_t i = 0; i < n; ++i)
        {
            std::vector<bool> row (n, false);
            if (i < old.size())
            {
                const auto keep = std::min (old[i].size(), n);
                std::copy (old[i].begin(), old[i].begin() + static_cast<std::ptrdiff_t> (keep), row.begin());
            }
            else
            {
                row[i] = true;
            }
            m.push_back (std::move (row));
        }
        return m;
    }
} // namespace

ChannelMappingState::ChannelMappingState()
{
    resetToDiagonal (2);
}

void ChannelMappingState::publish (Matrix input, Matrix output)
{
    // Worked out before the matrices are moved from, and here rather than on the audio thread, so
    // that isIdentity needs only a comparison. Two 2 x 2 identities store 2; a 2 x 2 beside a 3 x
    // 3 stores -1.
    const bool identity = input.size() == output.size() && isIdentityMatrix (input) && isIdentityMatrix (output);
    const int size = identity ? static_cast<int> (input.size()) : -1;
    slot.store (std::make_shared<const Snapshot> (Snapshot { std::move (input), std::move (output), size }));
}

bool ChannelMappingState::isIdentity (int numChannels) const noexcept
{
    const auto snapshot = slot.load();
    return snapshot != nullptr && numChannels > 0 && snapshot->identitySize == numChannels;
}

void ChannelMappingState::applyInputMapping (const float* const* obsIn, const juce::AudioBuffer<float>& extraIn,
                                             juce::AudioBuffer<float>& dest, int numObs, int numSamples, int numExtraRows) const noexcept
{
    const auto snapshot = slot.load();
    const int destChannels = dest.getNumChannels();

    // An empty matrix means straight pass-through by index. Channels of dest past numObs, or with
    // a null source, keep what they held.
    if (snapshot == nullptr || snapshot->input.empty())
    {
        if (numSamples > 0 && obsIn != nullptr)
            for (int i = 0; i < std::min (numObs, destChannels); ++i)
                if (obsIn[i] != nullptr)
                    dest.copyFrom (i, 0, obsIn[i], numSamples);
        return;
    }

    if (numSamples <= 0)
    {
        dest.clear();
        return;
    }

    const auto& m = snapshot->input;
    const int rows = static_cast<int> (m.size());
    const int extra = std::max (0, numExtraRows);
    // With 4 rows and 1 extra, rows 0 to 2 are OBS channels and row 3 is extra channel 0. If extra
    // exceeds the row count, obsRows is 0 and the extra channels start at row 0.
    const int obsRows = std::max (rows - extra, 0);
    const int obsSources = obsIn != nullptr ? std::min (numObs, obsRows) : 0;
    // A buffer that JUCE has flagged as cleared is skipped, since adding silence changes nothing.
    const int extraSources = extraIn.hasBeenCleared() ? 0 : std::max (0, std::min ({ extra, rows - obsRows, extraIn.getNumChannels() }));

    // Each destination channel is the sum of its sources, in row order: the
    // first one is copied in, the others added, and only a channel nothing
    // feeds is cleared, so no channel is written twice over.
    bool anyWritten = false;
    for (int c = 0; c < destChannels; ++c)
    {
        // Taking a write pointer drops JUCE's cleared flag even if nothing feeds the channel,
        // hence the anyWritten check after the loop.
        auto* out = dest.getWritePointer (c);
        bool written = false;
        auto feed = [&] (const std::vector<bool>& row, const float* source)
        {
            if (c >= static_cast<int> (row.size()) || ! row[static_cast<std::size_t> (c)])
                return;
            if (written)
                juce::FloatVectorOperations::add (out, source, numSamples);
            else
                juce::FloatVectorOperations::copy (out, source, numSamples);
            written = true;
        };
        for (int i = 0; i < obsSources; ++i)
            if (obsIn[i] != nullptr)
                feed (m[static_cast<std::size_t> (i)], obsIn[i]);
        for (int i = 0; i < extraSources; ++i)
            feed (m[static_cast<std::size_t> (obsRows + i)], extraIn.getReadPointer (i));
        if (! written)
            juce::FloatVectorOperations::clear (out, numSamples);
        anyWritten = anyWritten || written;
    }
    if (! anyWritten)
        dest.clear(); // marks it as silent for whoever reads it next
}

void ChannelMappingState::applyOutputMapping (const juce::AudioBuffer<float>& src, float* const* obsOut,
                                              juce::AudioBuffer<float>& extraOut, int numObs, int numSamples, int numExtraRows) const noexcept
{
    // Comes before every early return, so extra channels stay silent unless a row below feeds
    // them; the addFrom calls also rely on starting from zero.
    extraOut.clear();

    const auto snapshot = slot.load();
    const int srcChannels = src.getNumChannels();

    if (snapshot == nullptr || snapshot->output.empty())
    {
        if (numSamples > 0 && obsOut != nullptr)
            for (int i = 0; i < std::min (numObs, srcChannels); ++i)
                if (obsOut[i] != nullptr)
                    juce::FloatVectorOperations::copy (obsOut[i], src.getReadPointer (i), numSamples);
        return;
    }

    if (numSamples <= 0)
        return;

    const auto& m = snapshot->output;
    const int rows = static_cast<int> (m.size());
    const int extra = std::max (0, numExtraRows);
    const int obsRows = std::max (rows - extra, 0);

    // A silent source adds nothing to extraOut, which is already clear and so keeps its flag. The
    // OBS channels are raw pointers that were not cleared, so they are still written below.
    if (! src.hasBeenCleared())
    {
        for (int i = 0; i < extra && obsRows + i < rows && i < extraOut.getNumChannels(); ++i)
        {
            const auto& row = m[static_cast<std::size_t> (obsRows + i)];
            const int columns = std::min (srcChannels, static_cast<int> (row.size()));
            for (int c = 0; c < columns; ++c)
                if (row[static_cast<std::size_t> (c)])
                    extraOut.addFrom (i, 0, src, c, 0, numSamples);
        }
    }

    if (obsOut == nullptr)
        return;

    // OBS channels from obsRows on are not touched: with numObs 4 and obsRows 2, channels 2 and 3
    // keep their samples.
    for (int i = 0; i < std::min (numObs, obsRows); ++i)
    {
        auto* out = obsOut[i];
        if (out == nullptr)
            continue;

        // The first source is copied, the others added; a row with none clears.
        const auto& row = m[static_cast<std::size_t> (i)];
        const int columns = std::min (srcChannels, static_cast<int> (row.size()));
        bool written = false;
        for (int c = 0; c < columns; ++c)
        {
            if (! row[static_cast<std::size_t> (c)])
                continue;
            if (written)
                juce::FloatVectorOperations::add (out, src.getReadPointer (c), numSamples);
            else
                juce::FloatVectorOperations::copy (out, src.getReadPointer (c), numSamples);
            written = true;
        }
        if (! written)
            juce::FloatVectorOperations::clear (out, numSamples);
    }
}

void ChannelMappingState::setInputMapping (const Matrix& matrix)
{
    if (! rowsAgree (matrix))
        return;
    // The other side is read back and published again with the new one. Two setters running at
    // once could therefore lose one change, which is why only one thread at a time may call them.
    publish (matrix, getOutputMapping());
}

void ChannelMappingState::setOutputMapping (const Matrix& matrix)
{
    if (! rowsAgree (matrix))
        return;
    publish (getInputMapping(), matrix);
}

ChannelMappingState::Matrix ChannelMappingState::getInputMapping() const
{
    const auto snapshot = slot.load();
    return snapshot != nullptr ? snapshot->input : Matrix {};
}

ChannelMappingState::Matrix ChannelMappingState::getOutputMapping() const
{
    const auto snapshot = slot.load();
    return snapshot != nullptr ? snapshot->output : Matrix {};
}

void ChannelMappingState::resetToDiagonal (int numChannels)
{
    publish (identity (numChannels), identity (numChannels));
}

void ChannelMappingState::resize (int numChannels)
{
    const auto snapshot = slot.load();
    if (snapshot == nullptr)
        return;

    const auto n = static_cast<std::size_t> (std::max (0, numChannels));
    // Only row counts are compared, so a pair that matches is not published again, whatever its
    // column count. One differing side rebuilds both: with 2 input rows and 3 output rows,
    // resizing to 2 drops the output's last row.
    if (snapshot->input.size() == n && snapshot->output.size() == n)
        return;

    publish (resized (snapshot->input, numChannels), resized (snapshot->output, numChannels));
}

// Child order is row order, and a row of set, clear, set is written as 101; both readers depend on
// this.
std::unique_ptr<juce::XmlElement> ChannelMappingState::matrixToXml (const Matrix& matrix, const juce::String& tagName)
{
    auto element = std::make_unique<juce::XmlElement> (tagName);
    for (const auto& row : matrix)
    {
        juce::String data;
        data.preallocateBytes (row.size() + 1);
        for (bool bit : row)
            data << (bit ? "1" : "0");
        element->createNewChildElement ("Row")->setAttribute ("data", data);
    }
    return element;
}

// Takes row lengths as they come; setInputMapping and setOutputMapping are what turn uneven rows
// away.
ChannelMappingState::Matrix ChannelMappingState::matrixFromXml (const juce::XmlElement& element)
{
    Matrix matrix;
    for (auto* child : element.getChildIterator())
    {
        if (child->isTextElement())
            continue;
        const auto data = child->getStringAttribute ("data");
        std::vector<bool> row;
        row.reserve (static_cast<std::size_t> (data.length()));
        for (auto character : data)
            row.push_back (character == '1');
        matrix.push_back (std::move (row));
    }
    return matrix;
}

// whyNot is written only on refusal, as a phrase that needs a subject in front. An element without
// children is accepted as an empty matrix, which the apply methods treat as pass-through.
std::optional<ChannelMappingState::Matrix> ChannelMappingState::matrixFromXmlChecked (const juce::XmlElement& element, juce::String& whyNot)
{
    Matrix matrix;
    for (auto* child : element.getChildIterator())
    {
        if (child->isTextElement())
            continue;
        // Checked before a row is added, so 1024 rows pass and the next one is refused.
        if ((int) matrix.size() == maxRows)
        {
            whyNot = "has more than " + juce::String (maxRows) + " rows";
            return std::nullopt;
        }
        const auto data = child->getStringAttribute ("data");
        if (data.length() > maxColumns)
        {
            whyNot = "has a row of more than " + juce::String (maxColumns) + " columns";
            return std::nullopt;
        }
        std::vector<bool> row;
        row.reserve ((std::size_t) data.length());
        for (auto character : data)
        {
            if (character != '0' && character != '1')
            {
                whyNot = "has a row that is not made of 0 and 1";
                return std::nullopt;
            }
            row.push_back (character == '1');
        }
        // Comparing with the first row is enough to keep all lengths equal, so an accepted matrix
        // also passes rowsAgree and a setter will not ignore it.
        if (! matrix.empty() && row.size() != matrix.front().size())
        {
            whyNot = "has rows of different lengths";
            return std::nullopt;
        }
        matrix.push_back (std::move (row));
    }
    return matrix;
}
} // namespace zel
