// The module interface's own behaviour: showing and hiding a module's window
// from any thread, and handing a module's teardown to the message thread.

#include "tests/support/QuietXErrors.h"
#include "tests/support/JuceMessageLoop.h"

#include "module/core/MirovaneModule.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace
{
// Hands out a given window, or null, and counts how often it is asked for, which shows when
// setVisible gets to work on the window.
class WindowModule final : public zel::MirovaneModule
{
public:
    explicit WindowModule (juce::Component* windowToShow) : window (windowToShow) {}

    void process (float**, int, int, double) override {}
    void getState (std::string&) override {}
    void setState (const std::string&) override {}

    juce::Component* getWindowComponent() override
    {
        ++windowRequests;
        return window;
    }

    juce::Component* window;
    std::atomic<int> windowRequests { 0 };
};

// Runs `call` on a thread of its own and waits (bounded) for it to return.
bool runElsewhere (const std::function<void()>& call)
{
    // launch::async forces a new thread. A deferred call would not start, and the wait would
    // report that instead of ready.
    auto done = std::async (std::launch::async, call);
    return done.wait_for (std::chrono::seconds (10)) == std::future_status::ready;
}

// Records where and whether a teardown ran. The function it hands out keeps a pointer to this
// object, so the object must stay alive until a posted teardown has run.
struct Teardown
{
    std::atomic<bool> ran { false };
    std::atomic<bool> ranOnMessageThread { false };
    std::thread::id ranOn;

    std::function<void()> function()
    {
        return [this]
        {
            ranOn = std::this_thread::get_id();
            ranOnMessageThread = juce::MessageManager::existsAndIsCurrentThread();
            // Set last: whoever sees this flag as true also sees the two values written before it,
            // including the plain thread id.
            ran = true;
        };
    }
};
} // namespace

TEST (ModuleTeardownWithoutJuce, RunsOnTheCallingThread)
{
    // With a message manager present the teardown could be handed to another thread, so the test
    // stops here unless JUCE is absent.
    ASSERT_EQ (juce::MessageManager::getInstanceWithoutCreating(), nullptr);

    Teardown teardown;
    std::thread::id caller;
    bool ranBeforeReturn = false;
    ASSERT_TRUE (runElsewhere ([&]
    {
        caller = std::this_thread::get_id();
        zel::MirovaneModule::destroyOnMessageThread (teardown.function(), 200);
        // Read on the calling thread straight after the call, so it tells whether the teardown had
        // run by the time the call returned.
        ranBeforeReturn = teardown.ran;
    }));

    EXPECT_TRUE (ranBeforeReturn);
    EXPECT_EQ (teardown.ranOn, caller);
    EXPECT_EQ (juce::MessageManager::getInstanceWithoutCreating(), nullptr) << "the teardown must not start JUCE";
}

// Starts JUCE once for the whole suite, on the thread that runs the tests. That thread is thereby
// the message thread, and queued messages wait until a test dispatches them.
class ModuleInterface : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        zel::test::ignoreXErrors();
        juce = std::make_unique<::juce::ScopedJuceInitialiser_GUI>();
    }
    static void TearDownTestSuite() { juce.reset(); }

    static std::unique_ptr<::juce::ScopedJuceInitialiser_GUI> juce;
};

std::unique_ptr<juce::ScopedJuceInitialiser_GUI> ModuleInterface::juce;

TEST_F (ModuleInterface, SetVisibleWithoutAWindowDoesNothing)
{
    WindowModule module (nullptr);
    module.setVisible (true);
    module.setVisible (false);
    // Each call asks for the window, gets null and stops there.
    EXPECT_EQ (module.windowRequests, 2);
}

TEST_F (ModuleInterface, ShowingPlacesTheWindowOnceWithItsOwnStyle)
{
    juce::Component plain;
    plain.setSize (120, 80);
    // The last argument keeps the window off the desktop, so that setVisible has to place it.
    juce::DocumentWindow document ("Module", juce::Colours::black, juce::DocumentWindow::allButtons, false);
    document.setSize (200, 100);

    struct Case { const char* what; juce::Component& window; int styleFlags; };
    const Case cases[] = {
        { "plain component", plain, 0 },
        { "document window", document, document.getDesktopWindowStyleFlags() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        WindowModule module (&c.window);
        ASSERT_FALSE (c.window.isOnDesktop());

        module.setVisible (true);
        ASSERT_TRUE (c.window.isOnDesktop());
        EXPECT_TRUE (c.window.isVisible());
        auto* peer = c.window.getPeer();
        // JUCE adds the transparency flag itself for components that are not opaque.
        EXPECT_EQ (peer->getStyleFlags() & ~juce::ComponentPeer::windowIsSemiTransparent, c.styleFlags);

        // Hiding must leave the window on the desktop with its peer, so that showing it again
        // needs no new native window.
        module.setVisible (false);
        EXPECT_FALSE (c.window.isVisible());
        EXPECT_TRUE (c.window.isOnDesktop());

        module.setVisible (true);
        EXPECT_TRUE (c.window.isVisible());
        EXPECT_EQ (c.window.getPeer(), peer) << "placed on the desktop again";

        // The window outlives the module of this round, so it is taken down here.
        c.window.removeFromDesktop();
    }
}

TEST_F (ModuleInterface, SetVisibleOffTheMessageThreadWaitsForTheNextDispatch)
{
    juce::DocumentWindow window ("Module", juce::Colours::black, juce::DocumentWindow::allButtons, false);
    window.setSize (200, 100);
    WindowModule module (&window);

    // This thread is the message thread and only waits here, so nothing queued can run before the
    // checks below. Even the request for the window has to be put off.
    ASSERT_TRUE (runElsewhere ([&] { module.setVisible (true); }));
    EXPECT_EQ (module.windowRequests, 0);
    EXPECT_FALSE (window.isOnDesktop());
    EXPECT_FALSE (window.isVisible());

    EXPECT_TRUE (zel::test::runMessagesUntil ([&] { return module.windowRequests == 1; }, 5000));
    EXPECT_TRUE (window.isOnDesktop());
    EXPECT_TRUE (window.isVisible());
}

TEST_F (ModuleInterface, TeardownOnTheMessageThreadRunsAtOnce)
{
    Teardown teardown;
    zel::MirovaneModule::destroyOnMessageThread (teardown.function(), 200);
    // No messages are dispatched in this test, so a teardown that was merely queued would fail
    // here.
    EXPECT_TRUE (teardown.ran);
    EXPECT_TRUE (teardown.ranOnMessageThread);
}

TEST_F (ModuleInterface, TeardownElsewhereWaitsAtMostItsLimit)
{
    // 0 posts and returns at once; a busy message thread keeps the teardown
    // from running within either limit.
    for (const int limitMs : { 0, 50 })
    {
        SCOPED_TRACE (limitMs);
        Teardown teardown;
        // Starts as the opposite of the expected value, so the check below cannot pass unless the
        // caller has written it.
        bool ranBeforeReturn = true;

        ASSERT_TRUE (runElsewhere ([&]
        {
            zel::MirovaneModule::destroyOnMessageThread (teardown.function(), limitMs);
            ranBeforeReturn = teardown.ran;
        })) << "the caller did not return while the message thread was busy";
        EXPECT_FALSE (ranBeforeReturn);

        // A caller that gave up waiting does not cancel the teardown: it still runs at the next
        // dispatch. Waiting for it also keeps the Teardown object alive for the queued function.
        EXPECT_TRUE (zel::test::runMessagesUntil ([&] { return teardown.ran.load(); }, 5000));
        EXPECT_TRUE (teardown.ranOnMessageThread);
    }
}

TEST_F (ModuleInterface, TeardownElsewhereReturnsOnceTheMessageThreadHasRunIt)
{
    Teardown teardown;
    std::atomic<bool> callerReturned { false };
    bool ranBeforeReturn = false;

    // A plain thread instead of runElsewhere, which would block this thread. The caller waits for
    // the message thread, so this one has to dispatch while the call is in progress.
    std::thread caller ([&]
    {
        zel::MirovaneModule::destroyOnMessageThread (teardown.function(), 10000);
        ranBeforeReturn = teardown.ran;
        callerReturned = true;
    });

    EXPECT_TRUE (zel::test::runMessagesUntil ([&] { return callerReturned.load(); }, 10000));
    // The join comes before ranBeforeReturn is read, as that is a plain bool written by the other
    // thread.
    caller.join();
    EXPECT_TRUE (ranBeforeReturn);
    EXPECT_TRUE (teardown.ranOnMessageThread);
}
