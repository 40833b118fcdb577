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

int holders = 0;
} // namespace

FrameworkInHost::FrameworkInHost()
{
    const std::lock_guard<std::mutex> guard (lifetimeLock());

    if (holders++ == 0)
        juce::initialiseJuce_GUI();
}

FrameworkInHost::~FrameworkInHost()
{
    const std::lock_guard<std::mutex> guard (lifetimeLock());

    if (--holders == 0)
        juce::shutdownJuce_GUI();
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
