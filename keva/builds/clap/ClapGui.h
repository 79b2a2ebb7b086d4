#pragma once

#include "keva/builds/clap/ClapAbi.h"
#include "keva/builds/clap/ClapEventLoop.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

// The CLAP "clap.gui" extension for one plug-in instance: the processor's
// editor embedded into the host's X11 window (never floating).
//
// Threading: every call comes from the host's main thread, as CLAP defines
// it. When the host drives JUCE's message loop (ClapEventLoop) that thread
// is JUCE's message thread and the editor is handled directly; otherwise
// each call runs on our own message thread and the host's thread waits for
// it. Resizes the editor asks for itself reach the host from its main
// thread: directly, or through request_callback and on_main_thread.
// The editor is owned here, between create and destroy.
class ClapGui : private juce::ComponentListener
{
public:
    ClapGui (const clap_host_t* host, const clap_plugin_t* plugin, juce::AudioProcessor& processor, ClapEventLoop& loop);
    ~ClapGui() override;

    static const clap_plugin_gui_t extension;

    // The host's main thread, from the plug-in's on_main_thread.
    void onMainThread();

private:
    bool create (const char* api, bool isFloating);
    void destroy();
    bool getSize (uint32_t& width, uint32_t& height);
    bool getResizeHints (clap_gui_resize_hints_t& hints);
    bool adjustSize (uint32_t& width, uint32_t& height);
    bool setSize (uint32_t width, uint32_t height);
    bool setParent (const clap_window_t& window);
    bool setVisible (bool shown);

    juce::Rectangle<int> constrained (int width, int height) const;
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    // Runs `work` on JUCE's message thread, waiting for it.
    template <typename Work>
    auto onMessageThread (Work&& work);

    static ClapGui& from (const clap_plugin_t*);

    const clap_host_t* host;
    const clap_plugin_t* plugin;
    juce::AudioProcessor& processor;
    ClapEventLoop& loop;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool hostDriven = false;
    bool resizingForHost = false;
    std::atomic<bool> resizePending { false };
    std::atomic<uint32_t> pendingWidth { 0 }, pendingHeight { 0 };
};
