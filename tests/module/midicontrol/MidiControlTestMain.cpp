// One headless libobs (with video, so media calls reach their sources), a
// module record for the settings file, JUCE on this thread, and the MIDI
// server on virtual ports, shared by every MIDI control test.

#include "MidiControlFixture.h"

#include "harness/ObsHarness.h"
#include "module/core/GlobalSettings.h"
#include "module/core/ModuleHandle.h"
#include "module/devices/MidiServer.h"

#include <QApplication>

#include <cstdio>

namespace zel::test
{
namespace
{
    std::shared_ptr<VirtualMidiRig> sharedRig;
}

VirtualMidiRig& midiRig() { return *sharedRig; }
void setSharedRig (std::shared_ptr<VirtualMidiRig> rig) { sharedRig = std::move (rig); }
} // namespace zel::test

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    QApplication app (argc, argv);

    const auto work = zel::test::makeTempDir ("stagelink-midicontrol");
    int result = 1;
    {
        zel::test::ObsHarness obs (work);
        if (! obs.started() || ! obs.resetVideo() || ! obs.resetAudio())
        {
            std::fprintf (stderr, "libobs did not start\n");
            return 1;
        }

        obs_module_t* module = nullptr;
        if (obs_open_module (&module, STAGELINK_SETTINGS_TEST_MODULE, (work + "/data").c_str()) != MODULE_SUCCESS)
        {
            std::fprintf (stderr, "obs_open_module failed\n");
            return 1;
        }
        zel::setModuleHandle (module);
        zel::GlobalSettings::initialize();

        obs_hotkey_enable_callback_rerouting (true);   // as the OBS front end does
        zel::test::registerMidiControlTestTypes();

        {
            juce::ScopedJuceInitialiser_GUI juce;
            juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
            auto rig = std::make_shared<zel::test::VirtualMidiRig>();
            zel::test::setSharedRig (rig);
            auto* server = zel::MidiServer::getInstance();
            server->setDeviceIo (rig->createDeviceIo());
            server->initialize();
            rig->plugInput ("Pads", "20:0");
            rig->plugOutput ("LEDs", "30:0");

            result = RUN_ALL_TESTS();

            zel::MidiServer::deleteInstance();
            zel::test::setSharedRig (nullptr);
        }
        zel::GlobalSettings::shutdown();
        zel::setModuleHandle (nullptr);
    }
    juce::File (work).deleteRecursively();
    return result;
}
