#pragma once

#include <juce_events/juce_events.h>

#include <memory>

namespace QLM::Formats
{

/** The framework inside a host that knows nothing of it: initialised while any instance (a
    processor or a panel) holds one of these, shut down when the last one goes.

    It starts no thread. The framework's messages and window events are dispatched only by
    dispatchPendingEvents(), which a panel calls from the host's own idle callbacks on the
    host's UI thread; without a panel nothing is dispatched, so nothing of the framework runs
    inside the host between its calls. The framework's wrappers start a message thread and a
    timer thread for every instance instead, panel or not. */
class FrameworkInHost
{
public:
    FrameworkInHost();
    ~FrameworkInHost();

    /** Makes the calling thread (the host's UI thread) the framework's message thread. */
    static void adoptCallingThread();

    /** Runs every message and window event that is waiting, on the calling thread, which must
        be the one adopted. */
    static void dispatchPendingEvents();

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;

    JUCE_DECLARE_NON_COPYABLE (FrameworkInHost)
};

} // namespace QLM::Formats
