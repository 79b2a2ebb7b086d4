// JUCE's X11 window system, to flush its connection and take the server's
// notices of finished paints: its header comes with Xlib's.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "WindowRepaints.h"

namespace zel::test
{
bool paintPendingRepaints (juce::Component& window)
{
    auto* peer = window.getPeer();
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    if (peer == nullptr || system == nullptr)
        return false;
    const auto handle = (::Window) peer->getNativeHandle();
    // The server's notice that the last shared-memory paint is done is in
    // the connection's queue once the server has answered a sync; the peer
    // paints nothing while it waits for one.
    XSync (system->getDisplay(), False);
    system->processPendingPaintsForWindow (handle);
    if (system->getNumPaintsPendingForWindow (handle) > 0)
        return false;
    peer->performAnyPendingRepaintsNow();
    XSync (system->getDisplay(), False);
    return true;
}
} // namespace zel::test
