#include "PluginFileVetting.h"

#include "module/core/Log.h"

#include <mutex>
#include <thread>

namespace zel
{
namespace
{
    constexpr const char* category = "PluginFileVetting::vet";

    std::mutex scannerLock;
    PluginFileVetting::Scanner& scannerSlot()
    {
        static PluginFileVetting::Scanner scanner;
        return scanner;
    }
} // namespace

// Shared with the scan threads: they answer only while the vetting lives.
struct PluginFileVetting::Alive
{
    std::atomic<bool> valid { true };
};

PluginFileVetting::PluginFileVetting (juce::KnownPluginList& list) : known (list), alive (std::make_shared<Alive>()) {}

PluginFileVetting::~PluginFileVetting()
{
    alive->valid.store (false);
    for (auto& scan : scans)
        if (scan.joinable())
            scan.join();
}

void PluginFileVetting::setScanner (Scanner scanner)
{
    const std::lock_guard<std::mutex> guard (scannerLock);
    scannerSlot() = std::move (scanner);
}

PluginFileVetting::Scanner PluginFileVetting::getScanner()
{
    const std::lock_guard<std::mutex> guard (scannerLock);
    return scannerSlot();
}

const juce::PluginDescription* PluginFileVetting::findKnown (const juce::KnownPluginList& list, const juce::PluginDescription& requested,
                                                            juce::PluginDescription& storage)
{
    for (const auto& type : list.getTypes())
        if (type.pluginFormatName == requested.pluginFormatName && type.isDuplicateOf (requested))
        {
            storage = type;
            return &storage;
        }
    return nullptr;
}

void PluginFileVetting::vet (const juce::PluginDescription& requested, Answer answer)
{
    juce::PluginDescription storage;
    if (auto* entry = findKnown (known, requested, storage))
    {
        answer (true, *entry, {});
        return;
    }

    auto scanner = getScanner();
    if (! scanner)
    {
        const auto reason = "not loaded: " + requested.fileOrIdentifier + " is not in the known plug-in list and cannot be scanned";
        logWarning (category, reason);
        answer (false, requested, reason);
        return;
    }

    // The scan takes up to the scanner's time limit: never on the message thread.
    scans.emplace_back ([requested, answer = std::move (answer), scanner = std::move (scanner), alive = alive, list = &known]() mutable
    {
        auto found = std::make_shared<juce::OwnedArray<juce::PluginDescription>>();
        juce::String error;
        const bool scanned = scanner (requested.fileOrIdentifier, requested.pluginFormatName, *found, error);

        juce::MessageManager::callAsync ([requested, answer = std::move (answer), alive, list, found, scanned, error]
        {
            if (! alive->valid.load())
                return;
            juce::PluginDescription match;
            bool matched = false;
            if (scanned)
                for (auto* type : *found)
                {
                    list->addType (*type);
                    if (! matched && type->pluginFormatName == requested.pluginFormatName && type->isDuplicateOf (requested))
                    {
                        match = *type;
                        matched = true;
                    }
                }
            if (matched)
            {
                answer (true, match, {});
                return;
            }
            const auto reason = "not loaded: the scan of " + requested.fileOrIdentifier
                              + (scanned ? juce::String (" did not find the plug-in") : " failed" + (error.isNotEmpty() ? ": " + error : juce::String()));
            logWarning (category, reason);
            answer (false, requested, reason);
        });
    });
}
} // namespace zel
