/*
 * Carries the host's GUI calls to the processor's editor and the editor's own size changes back to
 * the host. The function table finds the instance through the plug-in pointer, and the methods run
 * their editor work through onMessageThread, which either calls directly or waits for JUCE's
 * message thread. Creating attaches to the event loop first and destroying detaches last, so the
 * editor lives and dies while the thread role is settled. Sizes set by the host are marked as
 * such, which keeps them from being sent back as requests.
 */
#include "keva/builds/clap/ClapGui.h"

#include "keva/builds/clap/ClapPluginAdapter.h"

#include <cstring>
#include <cmath>
#include <utility>

namespace
{
template <typename Extension>
const Extension* hostExtension (const clap_host_t* host, const char* id)
{
    return host != nullptr && host->get_extension != nullptr ? static_cast<const Extension*> (host->get_extension (host, id))
                                                             : nullptr;
}

// The closest ratio of whole numbers up to 10000 (940 / 560 gives 47 : 28),
// by continued fractions.
std::pair<uint32_t, uint32_t> asSmallRatio (double ratio)
{
    // Each round takes the whole part of x and continues with the reciprocal of the rest. For 940
    // / 560 the whole parts 1, 1, 2, 9 give 1:1, 2:1, 5:3 and 47:28 in exact arithmetic. The ratio
    // must be positive.
    uint64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    auto x = ratio;
    for (int i = 0; i < 32; ++i)
    {
        const auto a = (uint64_t) std::floor (x);
        const auto p2 = a * p1 + p0, q2 = a * q1 + q0;
        // Stops before a term passes the limit and keeps the previous, still valid ratio.
        if (p2 > 10000 || q2 > 10000)
            break;
        p0 = p1, q0 = q1, p1 = p2, q1 = q2;
        const auto rest = x - (double) a;
        // The rest is zero but for rounding, so the ratio is reached; going on would divide by
        // almost nothing.
        if (rest < 1e-9)
            break;
        x = 1.0 / rest;
    }
    // The starting pair is 1:0, which remains when the very first whole part is above 10000; the
    // maximum turns its zero into 1.
    return { (uint32_t) p1, (uint32_t) std::max<uint64_t> (q1, 1) };
}

bool isX11 (const char* api)
{
    return api != nullptr && std::strcmp (api, clapWindowApiX11) == 0;
}
} // namespace

// The entries are matched by position to the members of clap_plugin_gui_t, so their order must not
// change.
const clap_plugin_gui_t ClapGui::extension {
    [] (const clap_plugin_t*, const char* api, bool isFloating) { return isX11 (api) && ! isFloating; },
    [] (const clap_plugin_t*, const char** api, bool* isFloating) {
        if (api == nullptr || isFloating == nullptr)
            return false;
        *api = clapWindowApiX11;
        *isFloating = false;
        return true;
    },
    [] (const clap_plugin_t* p, const char* api, bool isFloating) { return from (p).create (api, isFloating); },
    [] (const clap_plugin_t* p) { from (p).destroy(); },
    // X11 sizes are physical pixels; JUCE works out the display's scale itself.
    [] (const clap_plugin_t*, double) { return false; },
    [] (const clap_plugin_t* p, uint32_t* w, uint32_t* h) { return w != nullptr && h != nullptr && from (p).getSize (*w, *h); },
    [] (const clap_plugin_t* p) {
        auto& gui = from (p);
        return gui.editor != nullptr && gui.editor->isResizable();
    },
    [] (const clap_plugin_t* p, clap_gui_resize_hints_t* hints) { return hints != nullptr && from (p).getResizeHints (*hints); },
    [] (const clap_plugin_t* p, uint32_t* w, uint32_t* h) { return w != nullptr && h != nullptr && from (p).adjustSize (*w, *h); },
    [] (const clap_plugin_t* p, uint32_t w, uint32_t h) { return from (p).setSize (w, h); },
    [] (const clap_plugin_t* p, const clap_window_t* window) { return window != nullptr && from (p).setParent (*window); },
    [] (const clap_plugin_t*, const clap_window_t*) { return false; },
    [] (const clap_plugin_t*, const char*) {},
    [] (const clap_plugin_t* p) { return from (p).setVisible (true); },
    [] (const clap_plugin_t* p) { return from (p).setVisible (false); },
};

ClapGui::ClapGui (const clap_host_t* h, const clap_plugin_t* p, juce::AudioProcessor& proc, ClapEventLoop& l)
    : host (h), plugin (p), processor (proc), loop (l)
{
}

ClapGui::~ClapGui()
{
    destroy();
}

ClapGui& ClapGui::from (const clap_plugin_t* p)
{
    return ClapPluginAdapter::guiOf (p);
}

// Calling directly when already on the message thread avoids waiting for oneself. Otherwise the
// call blocks until the work is done, which is why the lambdas may capture the caller's locals by
// reference.
template <typename Work>
auto ClapGui::onMessageThread (Work&& work)
{
    using Result = decltype (work());
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        return work();

    // Lives on the waiting caller's stack and carries the work across as a plain pointer. Result
    // needs a default value, which is what the caller gets if the work is not run.
    struct Call
    {
        Work& work;
        Result result {};
    } call { work };
    juce::MessageManager::getInstance()->callFunctionOnMessageThread (
        [] (void* data) -> void* {
            auto& c = *static_cast<Call*> (data);
            c.result = c.work();
            return nullptr;
        },
        &call);
    return call.result;
}

bool ClapGui::create (const char* api, bool isFloating)
{
    if (! isX11 (api) || isFloating || editor != nullptr)
        return false;

    // Attaching comes before the editor is made, because it may change which thread is the message
    // thread.
    hostDriven = loop.attach (host, plugin);
    const auto created = onMessageThread ([this] {
        editor.reset (processor.createEditorIfNeeded());
        if (editor == nullptr)
            return false;
        editor->addComponentListener (this);
        return true;
    });
    if (! created)
    {
        // destroy returns early without an editor, so a failed creation has to undo the attachment
        // here.
        loop.detach (plugin);
        hostDriven = false;
    }
    return created;
}

void ClapGui::destroy()
{
    if (editor == nullptr)
        return;
    onMessageThread ([this] {
        // Listening ends first, so hiding and taking down the window cannot trigger a resize
        // request.
        editor->removeComponentListener (this);
        editor->setVisible (false);
        editor->removeFromDesktop();
        editor.reset();
        return true;
    });
    // Drops a request that on_main_thread has not yet collected, as it belongs to an editor that
    // is gone.
    resizePending = false;
    if (hostDriven)
        loop.detach (plugin);
    hostDriven = false;
}

bool ClapGui::getSize (uint32_t& width, uint32_t& height)
{
    if (editor == nullptr)
        return false;
    return onMessageThread ([&] {
        width = (uint32_t) editor->getWidth();
        height = (uint32_t) editor->getHeight();
        return true;
    });
}

bool ClapGui::getResizeHints (clap_gui_resize_hints_t& hints)
{
    if (editor == nullptr)
        return false;
    return onMessageThread ([&] {
        hints = {};
        hints.can_resize_horizontally = hints.can_resize_vertically = editor->isResizable();
        const auto* constrainer = editor->getConstrainer();
        const auto aspect = constrainer != nullptr ? constrainer->getFixedAspectRatio() : 0.0;
        // Without a constrainer, or with a ratio of 0, the host is told that the sides are
        // independent.
        hints.preserve_aspect_ratio = aspect > 0.0;
        if (hints.preserve_aspect_ratio)
        {
            const auto [w, h] = asSmallRatio (aspect);
            hints.aspect_ratio_width = w;
            hints.aspect_ratio_height = h;
        }
        return true;
    });
}

juce::Rectangle<int> ClapGui::constrained (int width, int height) const
{
    juce::Rectangle<int> bounds (0, 0, width, height);
    if (auto* constrainer = editor->getConstrainer())
        // The width leads, so the same request always gives the same size.
        constrainer->checkBounds (bounds, editor->getBounds(), { 0, 0, 1 << 15, 1 << 15 }, false, false, false, true);
    return bounds;
}

bool ClapGui::adjustSize (uint32_t& width, uint32_t& height)
{
    if (editor == nullptr || ! editor->isResizable())
        return false;
    return onMessageThread ([&] {
        // Limits the sizes before the cast: a request of 4000000000 becomes 32768, where a plain
        // cast to int would turn negative.
        const auto bounds = constrained ((int) std::min (width, 1u << 15), (int) std::min (height, 1u << 15));
        width = (uint32_t) bounds.getWidth();
        height = (uint32_t) bounds.getHeight();
        return true;
    });
}

bool ClapGui::setSize (uint32_t width, uint32_t height)
{
    if (editor == nullptr)
        return false;
    return onMessageThread ([&] {
        const auto bounds = constrained ((int) std::min (width, 1u << 15), (int) std::min (height, 1u << 15));
        {
            // The resize callback arrives inside setSize, while the flag is set, and is ignored
            // there.
            const juce::ScopedValueSetter<bool> fromHost (resizingForHost, true);
            editor->setSize (bounds.getWidth(), bounds.getHeight());
        }
        // True needs an exact match. When the constrainer alters the request, the editor keeps the
        // altered size and the host gets false.
        return (uint32_t) editor->getWidth() == width && (uint32_t) editor->getHeight() == height;
    });
}

bool ClapGui::setParent (const clap_window_t& window)
{
    if (editor == nullptr || ! isX11 (window.api) || window.x11 == 0)
        return false;
    const auto parent = window.x11;
    return onMessageThread ([&] {
        editor->setVisible (true);
        editor->addToDesktop (0, (void*) (juce::pointer_sized_uint) parent);
        return editor->isOnDesktop();
    });
}

bool ClapGui::setVisible (bool shown)
{
    if (editor == nullptr)
        return false;
    return onMessageThread ([&] {
        editor->setVisible (shown);
        return true;
    });
}

void ClapGui::componentMovedOrResized (juce::Component& component, bool, bool wasResized)
{
    // Moves, host resizes and other components are not requests from the editor.
    if (! wasResized || resizingForHost || &component != editor.get())
        return;

    // The editor resized itself (its corner, a restored width): ask the host
    // to follow, from its main thread.
    pendingWidth = (uint32_t) component.getWidth();
    pendingHeight = (uint32_t) component.getHeight();
    resizePending = true;
    // When the host drives the loop, this callback is already on its main thread; otherwise the
    // host is asked to call on_main_thread there.
    if (hostDriven)
        onMainThread();
    else if (host != nullptr && host->request_callback != nullptr)
        host->request_callback (host);
}

void ClapGui::onMainThread()
{
    // Exchanging takes the request exactly once. Several resizes before this call collapse into
    // one, with the latest stored size.
    if (! resizePending.exchange (false))
        return;
    if (auto* hostGui = hostExtension<clap_host_gui_t> (host, clapExtGui); hostGui != nullptr && hostGui->request_resize != nullptr)
        hostGui->request_resize (host, pendingWidth.load(), pendingHeight.load());
}
