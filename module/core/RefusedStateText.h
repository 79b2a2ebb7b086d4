#pragma once

#include <mutex>
#include <string>

namespace zel
{
// What the log line of such a refusal ends with.
inline constexpr const char* refusedStateOutcome = "; the filter runs as without a state and a save keeps the text";

// A saved state text a module refused, kept so that saving does not destroy
// what the user had: while the module's own state is still the one it had
// when it refused the text (it runs as without a state), a save writes the
// refused text back. Once the user has set the module up anew, its own state
// is saved and the refused text is let go.
//
// Threading: guarded by its own lock; any thread but the audio thread.
class RefusedStateText
{
public:
    // text: what was refused; stateWithout: the module's own state text at that moment.
    void refuse (std::string text, std::string stateWithout)
    {
        const std::lock_guard<std::mutex> guard (lock);
        refused = std::move (text);
        baseline = std::move (stateWithout);
        held = true;
    }

    // A state was applied: nothing refused is kept.
    void clear()
    {
        const std::lock_guard<std::mutex> guard (lock);
        held = false;
        refused.clear();
        baseline.clear();
    }

    // What a save writes, given the module's own state now.
    std::string toSave (std::string current)
    {
        const std::lock_guard<std::mutex> guard (lock);
        const bool unchanged = current == baseline;
        return toSaveLocked (std::move (current), unchanged);
    }

    // The same for a module that tells itself whether it is still as it was
    // when it refused the text (its state text alone cannot: it changes as
    // its parts come up).
    std::string toSave (std::string current, bool stillAsRefused)
    {
        const std::lock_guard<std::mutex> guard (lock);
        return toSaveLocked (std::move (current), stillAsRefused);
    }

    bool isHeld() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return held;
    }

private:
    std::string toSaveLocked (std::string current, bool stillAsRefused)
    {
        if (! held)
            return current;
        if (stillAsRefused)
            return refused;
        held = false;
        refused.clear();
        baseline.clear();
        return current;
    }

    mutable std::mutex lock;
    std::string refused, baseline;
    bool held = false;
};
} // namespace zel
