#pragma once

// The only place the module (and its tests) reach into JUCE's internals. Both
// are Linux parts of juce_events that JUCE 7 defines but does not publish:
//
// - dispatchNextMessageOnSystemQueue: one pass over JUCE's pending messages.
//   Modal loops are off (JUCE_MODAL_LOOPS_PERMITTED=0), so
//   MessageManager::runDispatchLoopUntil, the public way, does not exist; the
//   function is declared here by hand, as JUCE's own Linux code declares it.
// - LinuxEventLoopInternal: the descriptors JUCE's event loop waits on, which
//   the event-loop bridge hands to Qt so that Qt's loop runs JUCE's messages.
//
// A JUCE update that changes either breaks the build here, not somewhere else.
// (KEVA shares no code with the module; its CLAP build keeps its own use of
// the same two in keva/builds/clap/ClapEventLoop.)

#include <juce_events/juce_events.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace juce
{
// Dispatches what is pending on the message thread's event loop; false when
// there was nothing (with returnIfNoPendingMessages) or the loop has quit.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce
