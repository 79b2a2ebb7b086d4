// JUCE before libobs: libobs's SIMD shims clash with intrinsics included after them.
#include <juce_events/juce_events.h>

#include "module/core/FilterRefusalLog.h"
#include "module/core/Log.h"
#include "module/core/ObsSourceIdentity.h"

#include <cstring>
#include <memory>

namespace zel::obsx
{
namespace
{
    std::string nameOf (obs_source_t* source)
    {
        const char* name = source != nullptr ? obs_source_get_name (source) : nullptr;
        return name != nullptr ? quoteForLog (name, std::strlen (name)) : "(unnamed)";
    }
} // namespace

FilterRefusalLog::FilterRefusalLog (const char* c) : category (c) {}

FilterRefusalLog::~FilterRefusalLog()
{
    obs_weak_source_release (weak);
}

void FilterRefusalLog::attach (obs_source_t* self)
{
    obs_weak_source_release (weak);
    weak = self != nullptr ? obs_source_get_weak_source (self) : nullptr;
}

std::string FilterRefusalLog::describeSource (obs_source_t* self)
{
    if (self == nullptr)
        return "source (gone)";
    if (obs_source_get_type (self) != OBS_SOURCE_TYPE_FILTER)
        return "source " + nameOf (self);
    auto* parent = obs_filter_get_parent (self);
    return "source " + (parent != nullptr ? nameOf (parent) : std::string ("(none yet)")) + ", filter " + nameOf (self);
}

juce::String FilterRefusalLog::describeFilter (const juce::String& ownerIdentifier, const juce::String& filterName)
{
    auto* owner = ownerIdentifier.isNotEmpty() ? getSourceByIdentifier (ownerIdentifier) : nullptr;
    const auto source = owner != nullptr ? nameOf (owner) : std::string ("(none yet)");
    obs_source_release (owner);
    const auto filter = filterName.toStdString();
    return juce::String::fromUTF8 (("source " + source + ", filter " + quoteForLog (filter.data(), filter.size())).c_str());
}

bool FilterRefusalLog::firstTime (const std::string& key, const std::string& value)
{
    const std::lock_guard<std::mutex> guard (lock);
    auto [entry, added] = logged.try_emplace (key, value);
    if (added)
        return true;
    if (entry->second == value)
        return false;
    entry->second = value;
    return true;
}

void FilterRefusalLog::refused (const std::string& key, const std::string& value, const std::string& what)
{
    if (firstTime (key, value))
        write ("\"" + key + "\" = " + value + " " + what);
}

void FilterRefusalLog::accepted (const std::string& key)
{
    const std::lock_guard<std::mutex> guard (lock);
    logged.erase (key);
}

void FilterRefusalLog::refusedState (const std::string& key, const std::string& what)
{
    if (firstTime (key, what))
        write ("\"" + key + "\" " + what);
}

std::function<void (const std::string&, const std::string&)> FilterRefusalLog::stateReporter()
{
    return [this] (const std::string& key, const std::string& what)
    {
        if (what.empty())
            acceptedState (key);
        else
            refusedState (key, what);
    };
}

void FilterRefusalLog::write (const std::string& message)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || weak == nullptr)
    {
        auto* self = weak != nullptr ? obs_weak_source_get_source (weak) : nullptr;
        logWarning (category, describeSource (self) + ": " + message);
        obs_source_release (self);
        return;
    }
    // Released with the call, run or not (a message still queued when JUCE goes is dropped).
    struct Held
    {
        explicit Held (obs_weak_source_t* w) : weak (w) { obs_weak_source_addref (weak); }
        ~Held() { obs_weak_source_release (weak); }
        obs_weak_source_t* weak;
    };
    juce::MessageManager::callAsync ([held = std::make_shared<Held> (weak), message, c = category]
    {
        auto* self = obs_weak_source_get_source (held->weak);
        logWarning (c, describeSource (self) + ": " + message);
        obs_source_release (self);
    });
}
} // namespace zel::obsx
