/*
 * Gives sources identifiers that outlast a session and finds sources by them. The identifier
 * itself lives in a source's private settings; the registry, guarded by one mutex, remembers
 * through weak references which live source owns it. That ownership is what tells a source from a
 * duplicate with the same settings. Lookups try the registry first and fall back to walking the
 * OBS sources.
 */
#include "ObsSourceIdentity.h"

#include <functional>
#include <map>
#include <mutex>

namespace zel::obsx
{
namespace
{
    // getSourceIdentifier holds this for its whole decision, so two sources with the same
    // identifier cannot both become its owner at once.
    std::mutex registryMutex;
    // The map owns its weak references; whoever removes an entry has to release it.
    std::map<juce::String, obs_weak_source_t*> registry; // identifier -> the source that owns it

    juce::String readIdentifier (obs_source_t* source)
    {
        auto* settings = obs_source_get_private_settings (source);
        // The string is copied before the settings are released, as the returned pointer belongs
        // to them.
        const auto id = juce::String::fromUTF8 (obs_data_get_string (settings, sourceIdentifierKey));
        obs_data_release (settings);
        return id;
    }

    void writeIdentifier (obs_source_t* source, const juce::String& id)
    {
        auto* settings = obs_source_get_private_settings (source);
        obs_data_set_string (settings, sourceIdentifierKey, id.toRawUTF8());
        obs_data_release (settings);
    }

    // Calls `visit` for every input, scene and filter until it returns true.
    void forEachSource (const std::function<bool (obs_source_t*)>& visit)
    {
        struct Walk
        {
            const std::function<bool (obs_source_t*)>& visit;
            bool done = false;

            // Filter enumeration cannot be stopped from its callback, so the done flag turns the
            // remaining calls into no-ops.
            static void filter (obs_source_t*, obs_source_t* child, void* param)
            {
                auto* walk = static_cast<Walk*> (param);
                if (! walk->done && walk->visit (child))
                    walk->done = true;
            }

            static bool source (void* param, obs_source_t* src)
            {
                auto* walk = static_cast<Walk*> (param);
                if (! walk->done && walk->visit (src))
                    walk->done = true;
                if (! walk->done)
                    obs_source_enum_filters (src, &Walk::filter, walk);
                // Returning false ends libobs's own enumeration.
                return ! walk->done;
            }
        };

        Walk walk { visit };
        // obs_enum_sources covers inputs only, which is why scenes need a second walk.
        obs_enum_sources (&Walk::source, &walk);
        if (! walk.done)
            obs_enum_scenes (&Walk::source, &walk);
    }

    bool anotherSourceCarries (const juce::String& id, obs_source_t* self)
    {
        bool found = false;
        forEachSource ([&] (obs_source_t* candidate)
        {
            // Overwriting found on each visit is fine, because the walk ends at the first true.
            found = candidate != self && readIdentifier (candidate) == id;
            return found;
        });
        return found;
    }

    obs_source_t* registeredSource (const juce::String& id)
    {
        const auto it = registry.find (id);
        // Gives a strong reference the caller must release, or null when nothing is registered or
        // the source is already gone.
        return it != registry.end() ? obs_weak_source_get_source (it->second) : nullptr;
    }

    void registerIdentifier (const juce::String& id, obs_source_t* source)
    {
        // Removes the old entry for this identifier, whose weak reference would otherwise leak on
        // the assignment below, and sweeps out entries of destroyed sources.
        for (auto it = registry.begin(); it != registry.end();)
        {
            if (it->first == id || obs_weak_source_expired (it->second))
            {
                obs_weak_source_release (it->second);
                it = registry.erase (it);
            }
            else
            {
                ++it;
            }
        }

        registry[id] = obs_source_get_weak_source (source);
    }
} // namespace

juce::String getSourceIdentifier (obs_source_t* source)
{
    if (source == nullptr)
        return {};

    const std::lock_guard<std::mutex> lock (registryMutex);
    auto id = readIdentifier (source);

    if (id.isNotEmpty())
    {
        auto* owner = registeredSource (id);
        const bool ownedByUs = owner == source;
        const bool ownedByOther = owner != nullptr && ! ownedByUs;
        // The reference was needed only for the pointer comparison; the two flags carry the result
        // on.
        obs_source_release (owner);

        if (ownedByUs)
            return id;

        // Reached when nobody alive is registered, for instance after a scene collection was
        // loaded. The walk makes sure the identifier is not shared before it is adopted.
        if (! ownedByOther && ! anotherSourceCarries (id, source))
        {
            registerIdentifier (id, source);
            return id;
        }
    }

    id = juce::Uuid().toDashedString();
    // Once stored and registered, later calls return early through ownedByUs.
    writeIdentifier (source, id);
    registerIdentifier (id, source);
    return id;
}

void clearSourceIdentifierRegistry()
{
    const std::lock_guard<std::mutex> lock (registryMutex);
    for (auto& entry : registry)
        obs_weak_source_release (entry.second);
    registry.clear();
}

obs_source_t* getSourceByIdentifier (const juce::String& identifier)
{
    if (identifier.isEmpty())
        return nullptr;

    {
        const std::lock_guard<std::mutex> lock (registryMutex);
        if (auto* source = registeredSource (identifier))
        {
            // The private settings decide, not the registry: if the identifier has changed since
            // registration, the reference is dropped and the walk below searches again.
            if (readIdentifier (source) == identifier)
                return source;
            obs_source_release (source);
        }
    }

    obs_source_t* result = nullptr;
    forEachSource ([&] (obs_source_t* candidate)
    {
        if (readIdentifier (candidate) != identifier)
            return false;
        // No reference can be had for a source that is being destroyed; the walk then goes on to
        // the next candidate.
        result = obs_source_get_ref (candidate);
        return result != nullptr;
    });
    return result;
}
} // namespace zel::obsx
