#pragma once

#include "module/core/ObsSettingsRead.h"

#include <juce_core/juce_core.h>

#include <obs.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace zel::obsx
{
// What one OBS source or filter refused or clamped of its settings and of its
// saved state, logged as one warning line naming the source, the filter and
// the key: "source 'Mic', filter 'Delay 1': "ms" = 1e+12 is outside 0 to
// 10000; plays as 10000". Each value is logged once: the same refused value
// read again (every update, every load) is not logged again until the key
// has read soundly in between.
//
// The names are looked up when the line is written, on JUCE's message thread
// (posted there from other threads): libobs 29 tells a filter its source only
// after create, when the settings have been read. Without a message thread
// the line is written at once.
//
// Threading contract: refused, accepted and refusedState may be called from
// any thread but the audio thread; the record of logged values is guarded by
// its own lock. attach is called once, in create, before any of them.
class FilterRefusalLog final : public SettingsReport
{
public:
    // category: the log category (the filter's kind, "Delay").
    explicit FilterRefusalLog (const char* category);
    ~FilterRefusalLog() override;

    void attach (obs_source_t* self);

    void refused (const std::string& key, const std::string& value, const std::string& what) override;
    void accepted (const std::string& key) override;

    // A part of the saved state refused as a whole (its key names the part);
    // once per reason, until the state is accepted again.
    void refusedState (const std::string& key, const std::string& what);
    void acceptedState (const std::string& key) { accepted (key); }

    // The reporter a module takes (see MirovaneModule::setRefusalReporter).
    std::function<void (const std::string&, const std::string&)> stateReporter();

    // "source 'S', filter 'F'" (or "source 'S'" for a source), as now.
    static std::string describeSource (obs_source_t* self);
    // The same for a filter known by its source's identifier and its name.
    static juce::String describeFilter (const juce::String& ownerIdentifier, const juce::String& filterName);

private:
    bool firstTime (const std::string& key, const std::string& value);
    void write (const std::string& message);

    const char* category;
    obs_weak_source_t* weak = nullptr;
    std::mutex lock;
    std::map<std::string, std::string> logged; // key -> value last logged
};
} // namespace zel::obsx
