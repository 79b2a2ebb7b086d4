// The CLAP library entry of KEVA: the exported entry record, the plug-in
// factory with its one descriptor, and JUCE's lifetime inside the library
// (initialised by the first init, shut down by the matching last deinit).

#include "keva/builds/clap/ClapAbi.h"
#include "keva/builds/clap/ClapEventLoop.h"
#include "keva/builds/clap/ClapPluginAdapter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace
{
// Both the descriptor and the factory's id check use this one string, so the id a host reads back
// is the one it can create with.
constexpr const char* pluginId = "audio.ondrel.keva";

// The list ends at nullptr, so a new feature goes before it.
const char* const features[] = { "audio-effect", "compressor", "limiter", "mono", "stereo", nullptr };

const clap_plugin_descriptor_t descriptor {
    clapVersionInit,
    pluginId,
    JucePlugin_Name,
    JucePlugin_Manufacturer,
    JucePlugin_ManufacturerWebsite,
    "",
    "",
    JucePlugin_VersionString,
    JucePlugin_Desc,
    features,
};

// Members are destroyed in reverse order, so the event loop stops and hands back the
// message-thread role while JUCE is still initialised. Swapping the two would break both start and
// shutdown.
struct JuceRuntime
{
    juce::ScopedJuceInitialiser_GUI initialiser;
    ClapEventLoop eventLoop;
};

// Guards initCount and the creation and destruction of runtime.
std::mutex runtimeLock;
int initCount = 0;
std::unique_ptr<JuceRuntime> runtime;

bool entryInit (const char*)
{
    const std::lock_guard lock (runtimeLock);
    // Calls nest: init, init, deinit, deinit creates the runtime at the first call and drops it at
    // the fourth.
    if (initCount++ == 0)
        runtime = std::make_unique<JuceRuntime>();
    return true;
}

void entryDeinit()
{
    const std::lock_guard lock (runtimeLock);
    // The test for a positive count keeps an unmatched deinit from taking it below zero.
    if (initCount > 0 && --initCount == 0)
        runtime.reset();
}

const clap_plugin_factory_t factory {
    [] (const clap_plugin_factory_t*) -> uint32_t { return 1; },
    [] (const clap_plugin_factory_t*, uint32_t index) -> const clap_plugin_descriptor_t* {
        return index == 0 ? &descriptor : nullptr;
    },
    [] (const clap_plugin_factory_t*, const clap_host_t* host, const char* id) -> const clap_plugin_t* {
        if (host == nullptr || id == nullptr || std::strcmp (id, pluginId) != 0 || ! clapVersionIsCompatible (host->clap_version))
            return nullptr;
        {
            const std::lock_guard lock (runtimeLock);
            if (runtime == nullptr)
                return nullptr;
        }
        // The adapter belongs to the host from here on: its destroy callback deletes it.
        return (new ClapPluginAdapter (host, &descriptor, runtime->eventLoop))->getPlugin();
    },
};

const void* entryGetFactory (const char* id)
{
    return id != nullptr && std::strcmp (id, clapPluginFactoryId) == 0 ? &factory : nullptr;
}
} // namespace

extern "C" {
// A const object at namespace scope has internal linkage in C++; this extern declaration is what
// lets the symbol be exported.
__attribute__ ((visibility ("default"))) extern const clap_plugin_entry_t clap_entry;
const clap_plugin_entry_t clap_entry { clapVersionInit, entryInit, entryDeinit, entryGetFactory };
}
