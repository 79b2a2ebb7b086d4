#pragma once

#include <juce_events/juce_events.h>

#include <jack/jack.h>

#include <atomic>
#include <functional>
#include <memory>

namespace zel
{
// One JACK client of the module, and the object libjack's non-real-time
// callbacks reach: the server's shutdown, port registrations, buffer-size
// changes and xruns only set its atomics and post to the message thread.
//
// A client whose server went away is never closed here: libjack frees such
// clients itself when this process next opens a client (ours or anyone's), so
// closing one could free it twice. Its link is kept until one of our opens
// has returned after the loss was seen, by which time libjack is done with
// it, so libjack's callbacks never reach freed memory. A client of a running
// server is closed (which stops libjack's threads) before its link goes.
//
// Threading contract: open, release, getOwnClientNames and
// isServerKnownRunning run on any thread (the device-list watch scans on its
// own); listen on the thread that opens the device; setOnNotice and the notice
// itself on the message thread; the callbacks on libjack's threads;
// serverGone, bufferSize and xruns may be read on any thread. The registry of
// links is guarded by its own lock, a leaf.
class JackClientLink : private juce::AsyncUpdater
{
public:
    // Opens a client of the running server under that name (JACK may make it
    // unique), or returns null when there is none. A name is not reused for a
    // client opening while another of it closes on another thread: libjack
    // keys what a client shares with its server (its socket and semaphore
    // files) by the name, and the server may then never reach the new
    // client, whose open fails.
    static std::shared_ptr<JackClientLink> open (const juce::String& name);

    // Done with the client: closed now when its server runs, else left to
    // libjack (see above).
    static void release (std::shared_ptr<JackClientLink> link);

    // Names of the clients this process has open (never listed as devices).
    static juce::StringArray getOwnClientNames();

    // Whether one of our open clients that hears the server's shutdown
    // (listen) has not heard it: the server is running, whatever a new open
    // just met (a server too busy to take a client in time, or full).
    static bool isServerKnownRunning();

    // Called from libjack's message routing when libjack says it is freeing
    // every client of a server that went away ("Jack server was closed but
    // clients are still allocated, cleanup..."). It does so inside the next
    // open of any client once one client has seen the server go, and frees
    // them all, including clients whose own shutdown notice has not come yet
    // or comes late: open() then marks every link it had as gone, so none of
    // them is touched again.
    static void noteLibjackFreedItsClients() noexcept;

    ~JackClientLink() override;

    // The client, for libjack calls; only while serverGone() is false.
    jack_client_t* client() const noexcept { return handle; }
    const juce::String& getName() const noexcept { return name; }

    // Sets the shutdown, port registration, buffer-size and xrun callbacks
    // (on the inactive client).
    void listen();

    // What runs on the message thread after a notice; empty to stop.
    void setOnNotice (std::function<void()> fn) { onNotice = std::move (fn); }

    bool serverGone() const noexcept { return gone.load(); }
    std::atomic<bool> portsChanged { false };
    std::atomic<int> bufferSize { 0 };
    std::atomic<int> xruns { 0 };

private:
    JackClientLink (jack_client_t* client, juce::String name);
    void handleAsyncUpdate() override;

    static void shutdownCallback (jack_status_t code, const char* reason, void* arg);
    static void portRegistrationCallback (jack_port_id_t port, int registered, void* arg);
    static int bufferSizeCallback (jack_nframes_t frames, void* arg);
    static int xrunCallback (void* arg);

    jack_client_t* const handle;
    const juce::String name;
    std::atomic<bool> gone { false };
    bool listening = false;
    bool released = false;
    std::function<void()> onNotice;
};
} // namespace zel
