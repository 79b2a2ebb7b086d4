// KEVA.clap's editor in a CLAP host of our own: the gui extension embedding
// the editor into an X11 window of the host's, with the host driving JUCE's
// messages through posix-fd-support and timer-support, or without them.

#include "keva/builds/clap/ClapAbi.h"

#include "tests/support/TestDesktop.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <dlfcn.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
// Loads the built KEVA.clap with dlopen and takes its editor through its life inside a real X11
// window. The fixture opens the display and the library in SetUp; each test then calls
// createPlugin, and openResizeAndClose runs create, set_parent, show, set_size, hide and destroy.
// Between those steps pumpUntil lets LoopHost::pump deliver descriptor events, timers and
// callbacks until the X server shows the expected state. Memory and X errors are compared with
// earlier readings, so what a round leaves behind shows up over many rounds.
long residentKilobytes()
{
    long kb = -1;
    if (auto* f = std::fopen ("/proc/self/status", "r"))
    {
        char line[256];
        // sscanf returns 1 only for the line whose prefix matches and whose number was read;
        // without such a line kb stays -1.
        while (std::fgets (line, sizeof (line), f) != nullptr)
            if (std::sscanf (line, "VmRSS: %ld kB", &kb) == 1)
                break;
        std::fclose (f);
    }
    return kb;
}

// A host with an event loop of its own: registered descriptors are polled,
// timers fire at their period, callbacks requested by the plug-in run.
struct LoopHost
{
    // The CLAP structs hold plain function pointers, so the lambdas capture nothing and find their
    // LoopHost through host_data. That is this object's address, so a LoopHost must stay in place
    // while a plug-in holds its host.
    LoopHost()
    {
        host.clap_version = clapVersionInit;
        host.host_data = this;
        host.name = "KEVA gui test host";
        host.vendor = host.url = host.version = "";
        host.get_extension = [] (const clap_host_t* h, const char* id) -> const void* {
            auto& self = *static_cast<LoopHost*> (h->host_data);
            if (std::strcmp (id, clapExtGui) == 0)
                return &self.gui;
            // offersEventLoop is read on each query, so a test has to clear it before the plug-in
            // asks, that is, before createPlugin.
            if (self.offersEventLoop && std::strcmp (id, clapExtPosixFdSupport) == 0)
                return &self.fdSupport;
            if (self.offersEventLoop && std::strcmp (id, clapExtTimerSupport) == 0)
                return &self.timerSupport;
            return nullptr;
        };
        host.request_restart = host.request_process = [] (const clap_host_t*) {};
        host.request_callback = [] (const clap_host_t* h) { static_cast<LoopHost*> (h->host_data)->callbackRequested = true; };

        gui.resize_hints_changed = [] (const clap_host_t*) {};
        gui.request_resize = [] (const clap_host_t* h, uint32_t w, uint32_t hh) {
            auto& self = *static_cast<LoopHost*> (h->host_data);
            self.requestedSizes.emplace_back (w, hh);
            return true;
        };
        gui.request_show = gui.request_hide = [] (const clap_host_t*) { return true; };
        gui.closed = [] (const clap_host_t*, bool) {};

        fdSupport.register_fd = [] (const clap_host_t* h, int fd, clap_posix_fd_flags_t flags) {
            static_cast<LoopHost*> (h->host_data)->fds[fd] = flags;
            return true;
        };
        // The comma expression stores the flags and yields true, even for flags of 0. For an
        // unregistered descriptor the count is 0, && stops there, and no entry is added to the
        // map.
        fdSupport.modify_fd = [] (const clap_host_t* h, int fd, clap_posix_fd_flags_t flags) {
            auto& fds = static_cast<LoopHost*> (h->host_data)->fds;
            return fds.count (fd) > 0 && (fds[fd] = flags, true);
        };
        fdSupport.unregister_fd = [] (const clap_host_t* h, int fd) {
            return static_cast<LoopHost*> (h->host_data)->fds.erase (fd) > 0;
        };
        // Ids count up from 1 and are not reused, so a stale id cannot name a newer timer. The
        // first tick comes one full period after registration.
        timerSupport.register_timer = [] (const clap_host_t* h, uint32_t period, clap_id* id) {
            auto& self = *static_cast<LoopHost*> (h->host_data);
            *id = self.nextTimer++;
            self.timers[*id] = { period, Clock::now() };
            return true;
        };
        timerSupport.unregister_timer = [] (const clap_host_t* h, clap_id id) {
            return static_cast<LoopHost*> (h->host_data)->timers.erase (id) > 0;
        };
    }

    using Clock = std::chrono::steady_clock;

    // Runs the host's loop for the given time.
    void pump (const clap_plugin_t* plugin, int milliseconds)
    {
        const auto* pluginFds = static_cast<const clap_plugin_posix_fd_support_t*> (plugin->get_extension (plugin, clapExtPosixFdSupport));
        const auto* pluginTimers = static_cast<const clap_plugin_timer_support_t*> (plugin->get_extension (plugin, clapExtTimerSupport));
        const auto end = Clock::now() + std::chrono::milliseconds (milliseconds);
        while (Clock::now() < end)
        {
            // Polling works on a copy of the registrations, so on_fd may register or unregister
            // descriptors through the host without disturbing the iteration over polled.
            std::vector<pollfd> polled;
            for (const auto& [fd, flags] : fds)
                polled.push_back ({ fd, (short) (((flags & CLAP_POSIX_FD_READ) != 0 ? (int) POLLIN : 0)
                                                 | ((flags & CLAP_POSIX_FD_WRITE) != 0 ? (int) POLLOUT : 0)), 0 });
            // The 2 ms limit bounds how long a due timer or a requested callback waits when no
            // descriptor is ready. With nothing registered, poll is simply a short sleep.
            poll (polled.data(), polled.size(), 2);
            for (const auto& p : polled)
                if (p.revents != 0 && pluginFds != nullptr)
                {
                    clap_posix_fd_flags_t flags = 0;
                    if ((p.revents & POLLIN) != 0)
                        flags |= CLAP_POSIX_FD_READ;
                    if ((p.revents & POLLOUT) != 0)
                        flags |= CLAP_POSIX_FD_WRITE;
                    if ((p.revents & (POLLERR | POLLHUP)) != 0)
                        flags |= CLAP_POSIX_FD_ERROR;
                    pluginFds->on_fd (plugin, p.fd, flags);
                }
            for (auto& [id, timer] : timers)
                if (Clock::now() - timer.last >= std::chrono::milliseconds (timer.period) && pluginTimers != nullptr)
                {
                    // Set before the call, so time spent in on_timer counts towards the next
                    // period. Missed ticks are not made up: a 10 ms timer looked at after 35 ms
                    // fires once.
                    timer.last = Clock::now();
                    pluginTimers->on_timer (plugin, id);
                }
            if (callbackRequested)
            {
                // Cleared before the call: a request_callback made from inside on_main_thread sets
                // it again and is served on the next pass instead of being lost.
                callbackRequested = false;
                plugin->on_main_thread (plugin);
            }
        }
    }

    struct Timer
    {
        uint32_t period;
        Clock::time_point last;
    };

    clap_host_t host {};
    clap_host_gui_t gui {};
    clap_host_posix_fd_support_t fdSupport {};
    clap_host_timer_support_t timerSupport {};
    bool offersEventLoop = true;
    bool callbackRequested = false;
    std::map<int, clap_posix_fd_flags_t> fds;
    std::map<clap_id, Timer> timers;
    clap_id nextTimer = 1;
    std::vector<std::pair<uint32_t, uint32_t>> requestedSizes;
};

class ClapGuiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        display = XOpenDisplay (nullptr);
        ASSERT_NE (display, nullptr) << "needs an X display";
        keva::test::prepareDisplayLikeADesktop();
        errorsBefore = keva::test::xErrorCount();
        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1000, 700, 0, 0, 0);
        XMapWindow (display, window);
        // Makes the server process the creation and mapping now; another X connection can use the
        // window only once that has happened.
        XSync (display, False);

        library = dlopen (KEVA_CLAP_BINARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (library, nullptr) << dlerror();
        entry = static_cast<const clap_plugin_entry_t*> (dlsym (library, "clap_entry"));
        ASSERT_NE (entry, nullptr);
        ASSERT_TRUE (entry->init (KEVA_CLAP_BINARY));
        factory = static_cast<const clap_plugin_factory_t*> (entry->get_factory (clapPluginFactoryId));
        ASSERT_NE (factory, nullptr);
    }

    // Runs even when an ASSERT stopped SetUp half way, hence the null checks. The plug-in's code
    // and deinit live in the library, so dlclose has to come after both, and the host's window
    // outlasts the plug-in whose editor may still be embedded in it.
    void TearDown() override
    {
        if (plugin != nullptr)
            plugin->destroy (plugin);
        if (entry != nullptr)
            entry->deinit();
        if (library != nullptr)
            dlclose (library);
        if (display != nullptr)
        {
            XDestroyWindow (display, window);
            XCloseDisplay (display);
        }
    }

    // Not part of SetUp, so that a test can change loopHost before the plug-in sees it.
    void createPlugin()
    {
        plugin = factory->create_plugin (factory, &loopHost.host, "audio.ondrel.keva");
        ASSERT_NE (plugin, nullptr);
        ASSERT_TRUE (plugin->init (plugin));
        gui = static_cast<const clap_plugin_gui_t*> (plugin->get_extension (plugin, clapExtGui));
        ASSERT_NE (gui, nullptr);
    }

    std::vector<Window> childrenOfHostWindow()
    {
        XSync (display, False);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        std::vector<Window> result;
        if (XQueryTree (display, window, &root, &parent, &children, &count) != 0)
        {
            // With no children the pointer is null and the count 0, which assign takes as an empty
            // range. A non-null list was allocated by Xlib and goes back through XFree.
            result.assign (children, children + count);
            if (children != nullptr)
                XFree (children);
        }
        return result;
    }

    // Runs the host's loop until the condition holds (at most 5 s: a loaded
    // machine may take its time to deliver the plug-in's X requests).
    template <typename Condition>
    bool pumpUntil (Condition condition)
    {
        // At most 500 steps of 10 ms, with the condition tested before each one, so one that
        // already holds costs no time. The test after the loop covers what the last step brought.
        for (int waited = 0; waited < 5000; waited += 10)
        {
            if (condition())
                return true;
            loopHost.pump (plugin, 10);
        }
        return condition();
    }

    std::pair<unsigned, unsigned> sizeOf (Window w)
    {
        Window root = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        XGetGeometry (display, w, &root, &x, &y, &width, &height, &border, &depth);
        return { width, height };
    }

    // One full life of the editor in the host's window.
    void openResizeAndClose (int round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        ASSERT_TRUE (gui->create (plugin, clapWindowApiX11, false));
        uint32_t w = 0, h = 0;
        ASSERT_TRUE (gui->get_size (plugin, &w, &h));
        EXPECT_EQ (w, 940u);
        EXPECT_EQ (h, 560u);
        EXPECT_TRUE (gui->can_resize (plugin));

        clap_window_t parent {};
        parent.api = clapWindowApiX11;
        parent.x11 = window;
        ASSERT_TRUE (gui->set_parent (plugin, &parent));
        EXPECT_TRUE (gui->show (plugin));
        loopHost.pump (plugin, 30);
        EXPECT_TRUE (pumpUntil ([&] { return childrenOfHostWindow().size() == 1; }));
        if (loopHost.offersEventLoop)
        {
            EXPECT_FALSE (loopHost.fds.empty()) << "JUCE's descriptors are watched by the host";
            EXPECT_EQ (loopHost.timers.size(), 1u);
        }

        auto children = childrenOfHostWindow();
        ASSERT_EQ (children.size(), 1u) << "the editor's window inside the host's";
        EXPECT_EQ (sizeOf (children[0]), std::make_pair (940u, 560u));

        // The host asks for a size the editor cannot take: adjusted first, then set.
        uint32_t askedW = 1500, askedH = 700;
        // The width is kept and the height follows the 940:560 shape: 1500 * 560 / 940 is 893.6,
        // so the 700 asked for becomes 893 or 894, whichever way the plug-in rounds.
        ASSERT_TRUE (gui->adjust_size (plugin, &askedW, &askedH));
        EXPECT_EQ (askedW, 1500u);
        EXPECT_NEAR ((double) askedH, 1500.0 * 560.0 / 940.0, 1.0);
        EXPECT_TRUE (gui->set_size (plugin, askedW, askedH));
        // The X window changes only once the plug-in's request has reached the server, so it is
        // waited for; afterwards get_size and the window have to agree.
        EXPECT_TRUE (pumpUntil ([&] { return sizeOf (children[0]) == std::make_pair (askedW, askedH); }));
        ASSERT_TRUE (gui->get_size (plugin, &w, &h));
        EXPECT_EQ (w, askedW);
        EXPECT_EQ (h, askedH);
        EXPECT_EQ (sizeOf (children[0]), std::make_pair (askedW, askedH));

        // Back to the default, so the next round opens at 940 again.
        EXPECT_TRUE (gui->set_size (plugin, 940, 560));
        EXPECT_TRUE (gui->hide (plugin));
        gui->destroy (plugin);
        EXPECT_TRUE (pumpUntil ([&] { return childrenOfHostWindow().empty(); })) << "the editor's window is gone";
    }

    Display* display = nullptr;
    Window window = 0;
    int errorsBefore = 0;
    LoopHost loopHost;
    void* library = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* factory = nullptr;
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_gui_t* gui = nullptr;
};
} // namespace

TEST_F (ClapGuiTest, OffersEmbeddedX11Only)
{
    createPlugin();
    EXPECT_TRUE (gui->is_api_supported (plugin, clapWindowApiX11, false));
    EXPECT_FALSE (gui->is_api_supported (plugin, clapWindowApiX11, true));
    EXPECT_FALSE (gui->is_api_supported (plugin, "cocoa", false));
    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE (gui->get_preferred_api (plugin, &api, &floating));
    EXPECT_STREQ (api, clapWindowApiX11);
    EXPECT_FALSE (floating);
    EXPECT_FALSE (gui->create (plugin, "win32", false));
    EXPECT_FALSE (gui->create (plugin, clapWindowApiX11, true));

    ASSERT_TRUE (gui->create (plugin, clapWindowApiX11, false));
    EXPECT_FALSE (gui->create (plugin, clapWindowApiX11, false)) << "one editor at a time";
    clap_gui_resize_hints_t hints {};
    ASSERT_TRUE (gui->get_resize_hints (plugin, &hints));
    EXPECT_TRUE (hints.can_resize_horizontally);
    EXPECT_TRUE (hints.can_resize_vertically);
    EXPECT_TRUE (hints.preserve_aspect_ratio);
    // Cross-multiplying accepts any multiple of 47:28, so the hints may say 47 by 28 or 940 by
    // 560: 940 * 28 and 560 * 47 are both 26320.
    EXPECT_EQ (hints.aspect_ratio_width * 28, hints.aspect_ratio_height * 47);
    // A size that is too small comes back as 0.75 times the default of 940 by 560, which is 705 by
    // 420, and one that is too large as twice the default.
    uint32_t w = 300, h = 100;
    ASSERT_TRUE (gui->adjust_size (plugin, &w, &h));
    EXPECT_EQ (std::make_pair (w, h), std::make_pair (705u, 420u));
    w = 5000, h = 5000;
    ASSERT_TRUE (gui->adjust_size (plugin, &w, &h));
    EXPECT_EQ (std::make_pair (w, h), std::make_pair (1880u, 1120u));
    gui->destroy (plugin);
}

TEST_F (ClapGuiTest, TwentyRoundsInAHostThatDrivesTheLoop)
{
    createPlugin();
    const auto before = residentKilobytes();
    long afterFive = 0;
    for (int round = 0; round < 20 && ! HasFatalFailure(); ++round)
    {
        openResizeAndClose (round);
        // Round 4 is the fifth, so the reading leaves out what the first rounds allocate once and
        // keep. It stays 0 if a fatal failure ends the loop earlier, but the test has failed by
        // then.
        if (round == 4)
            afterFive = residentKilobytes();
    }
    EXPECT_TRUE (loopHost.fds.empty()) << "every descriptor is handed back when the editor closes";
    EXPECT_TRUE (loopHost.timers.empty());
    EXPECT_EQ (keva::test::xErrorCount() - errorsBefore, 0);
    const auto growth = residentKilobytes() - afterFive;
    // The limit of 8192 kB over 15 rounds allows about 546 kB a round.
    EXPECT_LT (growth, 8 * 1024) << "kB grown over 15 rounds (from " << before << " kB)";
}

// Here the host offers no descriptor or timer support, only request_callback, and the same round
// with the same sizes has to pass.
TEST_F (ClapGuiTest, RoundsInAHostWithoutAnEventLoop)
{
    loopHost.offersEventLoop = false;
    createPlugin();
    for (int round = 0; round < 3 && ! HasFatalFailure(); ++round)
        openResizeAndClose (round);
    EXPECT_TRUE (loopHost.fds.empty());
    EXPECT_EQ (keva::test::xErrorCount() - errorsBefore, 0);
}
