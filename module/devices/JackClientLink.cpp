/*
 * Opens and closes the module's JACK clients and tracks them in one process-wide registry. A link
 * enters the registry in open and leaves it in release, which closes the client or, if its server
 * has gone, parks the link until a later open. libjack's callbacks store into atomics; a lost
 * server or a port change also triggers an async update that brings the news to onNotice on the
 * message thread. The registry's lock is not held during libjack's open and close requests.
 */
#include "module/devices/JackClientLink.h"

#include "module/devices/JackRequestBound.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace zel
{
namespace
{
    // How often libjack has said it freed every client; see noteLibjackFreedItsClients.
    std::atomic<unsigned> libjackCleanups { 0 };

    struct Registry
    {
        std::mutex lock;
        // These pointers own nothing: a link has to pass through release, which removes it here,
        // before its last shared_ptr goes.
        std::vector<JackClientLink*> open;
        // Released links of clients whose server went away, kept until
        // libjack has freed their clients.
        std::vector<std::shared_ptr<JackClientLink>> abandoned;
    };

    Registry& registry()
    {
        static Registry r;
        return r;
    }
} // namespace

JackClientLink::JackClientLink (jack_client_t* c, juce::String clientName) : handle (c), name (std::move (clientName))
{
    bufferSize = (int) jack_get_buffer_size (handle);
}

JackClientLink::~JackClientLink()
{
    cancelPendingUpdate();
}

std::shared_ptr<JackClientLink> JackClientLink::open (const juce::String& clientName)
{
    auto& r = registry();
    std::vector<std::shared_ptr<JackClientLink>> waiting;
    {
        // Copied before the open, because only links parked by now are covered by its cleanup. If
        // A is parked before and B during the open, A is dropped below and B waits for the next
        // one.
        const std::lock_guard<std::mutex> lock (r.lock);
        waiting = r.abandoned;
    }

    jack_status_t status {};
    const auto cleanupsBefore = libjackCleanups.load();
    jack_client_t* client = nullptr;
    {
        const JackRequestBound bound;
        client = jack_client_open (clientName.toRawUTF8(), JackNoStartServer, &status);
    }

    // libjack freed every client it had during that open: the links of ours
    // that still thought theirs alive must never use them again.
    if (libjackCleanups.load() != cleanupsBefore)
    {
        const std::lock_guard<std::mutex> lock (r.lock);
        // The new client is not in the list yet, so it is not marked. The exchange spares links
        // already known to be gone a second notice.
        for (auto* link : r.open)
        {
            if (! link->gone.exchange (true))
                link->triggerAsyncUpdate();
        }
    }

    // Whether or not it reached a server, that open made libjack free the
    // clients whose server had gone before it began.
    {
        const std::lock_guard<std::mutex> lock (r.lock);
        for (const auto& link : waiting)
            r.abandoned.erase (std::remove (r.abandoned.begin(), r.abandoned.end(), link), r.abandoned.end());
    }
    // The last references may go here, outside the lock, so link destructors do not run under it.
    waiting.clear();

    if (client == nullptr)
        return nullptr;

    // JACK may alter a name that is taken, so the real one is read back; getOwnClientNames needs
    // it to match what the server lists.
    std::shared_ptr<JackClientLink> link (new JackClientLink (client, juce::CharPointer_UTF8 (jack_get_client_name (client))));
    const std::lock_guard<std::mutex> lock (r.lock);
    r.open.push_back (link.get());
    return link;
}

void JackClientLink::release (std::shared_ptr<JackClientLink> link)
{
    if (link == nullptr || link->released)
        return;
    // A second release of the same link returns above, so the client is not closed twice.
    link->released = true;
    link->onNotice = nullptr;

    auto& r = registry();
    {
        const std::lock_guard<std::mutex> lock (r.lock);
        r.open.erase (std::remove (r.open.begin(), r.open.end(), link.get()), r.open.end());
        if (link->serverGone())
        {
            r.abandoned.push_back (std::move (link));
            return;
        }
    }
    // Closing outside the lock keeps a slow server from blocking the registry. The parameter holds
    // the link until the close returns, as libjack's callbacks have a raw pointer to it.
    const JackRequestBound bound;
    jack_client_close (link->handle);
}

juce::StringArray JackClientLink::getOwnClientNames()
{
    auto& r = registry();
    juce::StringArray names;
    const std::lock_guard<std::mutex> lock (r.lock);
    for (auto* link : r.open)
        names.add (link->name);
    return names;
}

void JackClientLink::noteLibjackFreedItsClients() noexcept
{
    libjackCleanups.fetch_add (1);
}

bool JackClientLink::isServerKnownRunning()
{
    auto& r = registry();
    const std::lock_guard<std::mutex> lock (r.lock);
    // Only listening links count: the others have no shutdown callback, so an unset gone flag says
    // little about their server.
    for (auto* link : r.open)
        if (link->listening && ! link->serverGone())
            return true;
    return false;
}

void JackClientLink::listen()
{
    {
        // Locked because isServerKnownRunning may read the flag from another thread.
        const std::lock_guard<std::mutex> lock (registry().lock);
        listening = true;
    }
    jack_on_info_shutdown (handle, shutdownCallback, this);
    jack_set_port_registration_callback (handle, portRegistrationCallback, this);
    jack_set_buffer_size_callback (handle, bufferSizeCallback, this);
    jack_set_xrun_callback (handle, xrunCallback, this);
}

void JackClientLink::handleAsyncUpdate()
{
    if (onNotice)
        onNotice();
}

void JackClientLink::shutdownCallback (jack_status_t, const char*, void* arg)
{
    auto* link = static_cast<JackClientLink*> (arg);
    // Set before the trigger, so the handler finds the flag when it runs.
    link->gone = true;
    link->triggerAsyncUpdate();
}

void JackClientLink::portRegistrationCallback (jack_port_id_t, int, void* arg)
{
    auto* link = static_cast<JackClientLink*> (arg);
    link->portsChanged = true;
    link->triggerAsyncUpdate();
}

int JackClientLink::bufferSizeCallback (jack_nframes_t frames, void* arg)
{
    static_cast<JackClientLink*> (arg)->bufferSize = (int) frames;
    return 0;
}

int JackClientLink::xrunCallback (void* arg)
{
    static_cast<JackClientLink*> (arg)->xruns.fetch_add (1, std::memory_order_relaxed);
    return 0;
}
} // namespace zel
