// Several KEVA editors open at once in one process, hosted as the module
// hosts them: KEVA.vst3 through the module's JUCE (X11 embedding), in a
// PluginHost dock's view and in a graph node's window. While audio plays,
// every open editor keeps drawing after another one closes, and opening and
// closing them asks nothing of a window that is gone (no X error).

#include "module/pluginhost/PluginEditorComponent.h"
#include "module/pluginhost2/PluginWindow.h"
#include "tests/support/TestDesktop.h"
#include "tests/support/JuceMessageLoop.h"
#include "tests/support/KevaVst3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <thread>

namespace zel
{
namespace
{
constexpr double rate = 48000.0;
constexpr int block = 480;

std::unique_ptr<juce::AudioPluginInstance> loadKeva() { return zel::test::loadKevaVst3 (rate, block); }

// Speech-like noise into every instance, block by block in real time, on a
// thread of its own as OBS's audio thread would.
class AudioPlayer
{
public:
    explicit AudioPlayer (std::vector<juce::AudioProcessor*> p) : processors (std::move (p))
    {
        for (auto* processor : processors)
            processor->prepareToPlay (rate, block);
        thread = std::thread ([this] { run(); });
    }

    ~AudioPlayer()
    {
        running = false;
        thread.join();
        for (auto* processor : processors)
            processor->releaseResources();
    }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        juce::Random random (7);
        auto next = std::chrono::steady_clock::now();
        for (int n = 0; running; ++n)
        {
            for (auto* processor : processors)
            {
                // Syllables: 200 ms on, 100 ms off, so the meters move.
                const auto level = (n % 30) < 20 ? 0.3f : 0.0f;
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < block; ++i)
                        buffer.setSample (c, i, level * (2.0f * random.nextFloat() - 1.0f));
                processor->processBlock (buffer, midi);
            }
            next += std::chrono::milliseconds (10);
            std::this_thread::sleep_until (next);
        }
    }

    std::vector<juce::AudioProcessor*> processors;
    std::atomic<bool> running { true };
    std::thread thread;
};

// A PluginHost dock's view of a plug-in editor, on a top-level window of its own.
struct DockView
{
    DockView (juce::AudioPluginInstance& plugin, const juce::String& name, juce::Point<int> at)
        : view (std::unique_ptr<juce::AudioProcessorEditor> (plugin.createEditorIfNeeded()), nullptr, {})
    {
        view.setName (name);
        view.setFooterVisible (false);
        view.setTopLeftPosition (at);
        view.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        view.setVisible (true);
    }

    PluginEditorComponent view;
};

class KevaEditorsLifetimeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int i = 0; i < 3; ++i)
        {
            docked.push_back (loadKeva());
            ASSERT_NE (docked.back(), nullptr);
        }
        auto keva = loadKeva();
        ASSERT_NE (keva, nullptr);
        node = graph.addNode (std::move (keva)).get();
        player = std::make_unique<AudioPlayer> (std::vector<juce::AudioProcessor*> {
            docked[0].get(), docked[1].get(), docked[2].get(), node->getProcessor() });
    }

    void TearDown() override
    {
        windows.clear();
        docks.clear();
        EXPECT_TRUE (zel::test::runMessagesPostedSoFar (5000)); // what the closing queued runs before the player goes
        player.reset();
    }

    // Docks at the four corners of a 2 x 2 grid (the graph window takes the last).
    static juce::Point<int> corner (int i) { return { (i % 2) * 760, (i / 2) * 500 }; }

    void openDock (int i)
    {
        docks[i] = std::make_unique<DockView> (*docked[(size_t) i], "dock " + juce::String (i), corner (i));
        ASSERT_NE (docks[i]->view.getEditor(), nullptr);
        shrink (*docks[i]->view.getEditor());
    }

    void openNodeWindow()
    {
        auto* window = windows.add (new PluginWindow (node, PluginWindow::Type::normal, windows));
        ASSERT_NE (window->getContentComponent(), nullptr);
        shrink (*window->getContentComponent());
        window->setTopLeftPosition (corner (3));
    }

    // KEVA's smallest size, so that four fit side by side on the display.
    static void shrink (juce::Component& editor)
    {
        editor.setSize (705, 420);
        EXPECT_TRUE (zel::test::runMessagesUntil ([&] { return editor.getWidth() == 705 && editor.getHeight() == 420; }, 5000))
            << editor.getWidth() << " x " << editor.getHeight();
    }

    // Where each open editor is on screen, by name.
    std::map<juce::String, juce::Rectangle<int>> openEditors()
    {
        std::map<juce::String, juce::Rectangle<int>> areas;
        for (auto& [i, dock] : docks)
            areas["dock " + juce::String (i)] = dock->view.getEditor()->getScreenBounds();
        for (auto* window : windows)
            areas["graph window"] = window->getContentComponent()->getScreenBounds();
        return areas;
    }

    static keva::test::WindowPicture capture (juce::Rectangle<int> area)
    {
        return keva::test::captureScreenArea (area.getX(), area.getY(), area.getWidth(), area.getHeight());
    }

    static void save (const keva::test::WindowPicture& picture, const juce::String& name)
    {
        if (picture.pixels.empty())
            return;
        juce::Image image (juce::Image::RGB, picture.width, picture.height, false);
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x)
                image.setPixelAt (x, y, juce::Colour (picture.pixels[(size_t) (y * picture.width + x)]));
        const auto file = juce::File (STAGELINK_ARTEFACTS).getChildFile (name + ".png");
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    // Every open editor's pixels change within the bound while the host's
    // message loop runs; the names of those that stood still. Each editor's
    // first and last picture are kept under `step`'s name.
    std::vector<juce::String> editorsStandingStill (const juce::String& step)
    {
        const auto areas = openEditors();
        for (const auto& [name, area] : areas)
            EXPECT_TRUE (juce::Rectangle<int> (1600, 1000).contains (area)) << name << " is off the display: " << area.toString();
        std::map<juce::String, keva::test::WindowPicture> first;
        for (const auto& [name, area] : areas)
            first[name] = capture (area);

        std::map<juce::String, keva::test::WindowPicture> last;
        const auto allMoved = [&] {
            for (const auto& [name, area] : areas)
            {
                if (last.count (name) != 0 && last[name].pixels != first[name].pixels)
                    continue;
                last[name] = capture (area);
                if (last[name].pixels == first[name].pixels)
                    return false;
            }
            return true;
        };
        zel::test::runMessagesUntil (allMoved, 4000);

        std::vector<juce::String> still;
        for (const auto& [name, area] : areas)
        {
            save (first[name], step + " - " + name + " - first");
            save (last[name], step + " - " + name + " - last");
            if (last[name].pixels.empty() || last[name].pixels == first[name].pixels)
                still.push_back (name);
        }
        return still;
    }

    // Every open editor is on screen with something drawn in it (not one flat colour).
    void waitForEditorsToShow()
    {
        const auto allDrawn = [this] {
            for (const auto& [name, area] : openEditors())
            {
                const auto picture = capture (area);
                if (std::adjacent_find (picture.pixels.begin(), picture.pixels.end(), std::not_equal_to<>()) == picture.pixels.end())
                    return false;
            }
            return true;
        };
        EXPECT_TRUE (zel::test::runMessagesUntil (allDrawn, 10000)) << "an editor did not show";
    }

    using Names = std::vector<juce::String>;

    // Before JUCE (ours and KEVA's) first looks at the display.
    struct PreparedDisplay
    {
        PreparedDisplay() { keva::test::prepareDisplayLikeADesktop(); }
    } preparedDisplay;
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> docked;
    AudioProcessorGraphMT graph;
    AudioProcessorGraphMT::Node* node = nullptr;
    std::unique_ptr<AudioPlayer> player;
    std::map<int, std::unique_ptr<DockView>> docks;
    juce::OwnedArray<PluginWindow> windows;
};

TEST_F (KevaEditorsLifetimeTest, EveryOpenDockKeepsDrawingAfterAnotherCloses)
{
    const auto errorsBefore = keva::test::xErrorCount();
    openDock (0);
    openDock (1);
    waitForEditorsToShow();
    EXPECT_EQ (editorsStandingStill ("two docks"), Names {});

    openDock (2);
    waitForEditorsToShow();
    EXPECT_EQ (editorsStandingStill ("three docks"), Names {});

    docks.erase (1);
    EXPECT_EQ (editorsStandingStill ("dock 1 closed"), Names {});

    docks.erase (2);
    EXPECT_EQ (editorsStandingStill ("dock 2 closed"), Names {});
    EXPECT_EQ (keva::test::xErrorCount() - errorsBefore, 0);
}

TEST_F (KevaEditorsLifetimeTest, TheDockAndTheGraphWindowKeepDrawingAfterTheOtherCloses)
{
    const auto errorsBefore = keva::test::xErrorCount();
    openDock (0);
    openNodeWindow();
    waitForEditorsToShow();
    EXPECT_EQ (editorsStandingStill ("dock and graph window"), Names {});

    windows.clear();
    EXPECT_EQ (editorsStandingStill ("graph window closed"), Names {});

    openNodeWindow();
    waitForEditorsToShow();
    docks.erase (0);
    EXPECT_EQ (editorsStandingStill ("dock closed"), Names {});
    EXPECT_EQ (keva::test::xErrorCount() - errorsBefore, 0);
}
} // namespace
} // namespace zel
