#include "FrameworkInHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <mutex>

namespace juce
{
// The framework's own Linux event loop, one pass (its plug-in clients declare it the same way).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace QLM::Formats
{
namespace
{
// Hosts may create instances on more than one thread; the framework's start and shutdown
// are not safe to race.
std::mutex& lifetimeLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace

// The framework counts its initialisers (a plain count, hence the lock), and shuts down
// with the last: one of a host built on the framework itself (or a test) included.
FrameworkInHost::FrameworkInHost()
{
    const std::lock_guard<std::mutex> guard (lifetimeLock());
    initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
}

FrameworkInHost::~FrameworkInHost()
{
    const std::lock_guard<std::mutex> guard (lifetimeLock());
    initialiser.reset();
}

void FrameworkInHost::adoptCallingThread() { juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread(); }

void FrameworkInHost::dispatchPendingEvents()
{
    adoptCallingThread();

    // Bounded, so that a message that posts itself again cannot hold the host's UI thread.
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

} // namespace QLM::Formats
