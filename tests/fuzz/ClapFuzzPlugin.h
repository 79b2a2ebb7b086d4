#pragma once

// One KEVA CLAP instance made through the library's own entry and factory,
// as a host makes it, for the CLAP fuzz targets (the adapter is compiled
// into the target, so the fuzzer sees its code). Lives for the whole run and
// is destroyed, and the entry shut down, as the process exits, as a host
// does before unloading the library (the entry's JUCE would otherwise shut
// down after the statics it needs are gone).

#include "keva/builds/clap/ClapAbi.h"

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <cstring>

extern "C" const clap_plugin_entry_t clap_entry;

namespace zel::fuzz
{
struct SilentLogger final : juce::Logger
{
    void logMessage (const juce::String&) override {}
};

struct ClapFuzzPlugin
{
    ClapFuzzPlugin()
    {
        juce::Logger::setCurrentLogger (&logger);
        host.clap_version = clapVersionInit;
        host.host_data = this;
        host.name = "KEVA fuzz host";
        host.vendor = host.url = "";
        host.version = "1";
        host.get_extension = [] (const clap_host_t* h, const char* id) -> const void* {
            auto& self = *static_cast<ClapFuzzPlugin*> (h->host_data);
            return std::strcmp (id, clapExtParams) == 0 ? &self.hostParams : nullptr;
        };
        host.request_restart = host.request_process = host.request_callback = [] (const clap_host_t*) {};
        hostParams.rescan = [] (const clap_host_t*, clap_param_rescan_flags) {};
        hostParams.clear = [] (const clap_host_t*, clap_id, clap_param_clear_flags) {};
        hostParams.request_flush = [] (const clap_host_t*) {};

        clap_entry.init ("");
        factory = static_cast<const clap_plugin_factory_t*> (clap_entry.get_factory (clapPluginFactoryId));
        plugin = factory->create_plugin (factory, &host, factory->get_plugin_descriptor (factory, 0)->id);
        plugin->init (plugin);
        params = static_cast<const clap_plugin_params_t*> (plugin->get_extension (plugin, clapExtParams));
        state = static_cast<const clap_plugin_state_t*> (plugin->get_extension (plugin, clapExtState));
        current() = this;
        std::atexit ([] {
            auto* self = current();
            self->plugin->destroy (self->plugin);
            clap_entry.deinit();
            juce::Logger::setCurrentLogger (nullptr);
        });
    }

    static ClapFuzzPlugin*& current()
    {
        static ClapFuzzPlugin* instance = nullptr;
        return instance;
    }

    SilentLogger logger;
    clap_host_t host {};
    clap_host_params_t hostParams {};
    const clap_plugin_factory_t* factory = nullptr;
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_state_t* state = nullptr;
};
} // namespace zel::fuzz
