#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace QLM
{

/** One function, run on the message thread when asked from any other thread, and never
    after its owner is gone: each posted call holds a share of the link, which the
    destructor cuts under the lock the call runs under. At most one call is waiting at a
    time; asks meanwhile are covered by it. Not for the audio thread (posting allocates). */
class MessageThreadCall
{
public:
    explicit MessageThreadCall (std::function<void()> functionToCall);
    ~MessageThreadCall();

    void post();

private:
    struct Link
    {
        std::mutex mutex;
        std::function<void()> function;
        std::atomic<bool> posted{ false };
    };

    std::shared_ptr<Link> link;
};

} // namespace QLM
