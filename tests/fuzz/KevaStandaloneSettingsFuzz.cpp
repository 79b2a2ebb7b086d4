#include "SettingsFileFuzz.h"

#include "keva/processor/KevaProcessor.h"

namespace
{
struct SilentLogger final : juce::Logger
{
    void logMessage (const juce::String&) override {}
};

// The processor lives for the whole run (building one per input would make
// the run many times slower); each input starts from its default state.
KevaProcessor* processor = nullptr;
juce::MemoryBlock defaultState;
} // namespace

// KEVA standalone's settings file ("~/.config/KEVA.settings"), checked as the
// program checks it before JUCE's standalone application opens it, then read
// as that application reads it: "filterState" (base64) into the processor,
// "audioSetup" as XML. Round trip: the state the processor then saves goes
// back into the file, which reads back the same.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static SilentLogger logger;
    juce::Logger::setCurrentLogger (&logger);
    zel::fuzz::fuzzSettingsFile (
        data, size, { "filterState" }, { "audioDeviceRate" },
        [] (const juce::File& file)
        {
            const auto checked = zel::saferead::checkSettingsFile (file, { "filterState" }, { "audioDeviceRate" });
            juce::PropertiesFile::Options options;
            options.applicationName = "KEVA";
            options.filenameSuffix = ".settings";
            return std::make_shared<juce::PropertiesFile> (checked.location, options);
        },
        [] (juce::PropertiesFile& settings)
        {
            if (processor == nullptr)
            {
                processor = new KevaProcessor();
                processor->getStateInformation (defaultState);
            }
            processor->setStateInformation (defaultState.getData(), (int) defaultState.getSize());

            // juce_StandaloneFilterWindow.h's reloadPluginState and reloadAudioDeviceState.
            juce::MemoryBlock state;
            if (state.fromBase64Encoding (settings.getValue ("filterState")) && state.getSize() > 0)
                processor->setStateInformation (state.getData(), (int) state.getSize());
            // What AudioDeviceManager::initialise reads of it as a number.
            if (const auto audioSetup = settings.getXmlValue ("audioSetup"))
                juce::ignoreUnused (audioSetup->getDoubleAttribute ("audioDeviceRate"),
                                    audioSetup->getIntAttribute ("audioDeviceBufferSize"));
            juce::ignoreUnused (settings.getBoolValue ("shouldMuteInput", true));

            juce::MemoryBlock saved;
            processor->getStateInformation (saved);
            settings.setValue ("filterState", saved.toBase64Encoding());
        });
    return 0;
}
