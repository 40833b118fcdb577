/*
 * Any thread asks through post(), the queued lambda runs the function on the message thread, and
 * the shared Link outlives whichever side finishes first.
 */
namespace QLM
{

MessageThreadCall::MessageThreadCall (std::function<void()> functionToCall)
    : link (std::make_shared<Link>())
{
    link->function = std::move (functionToCall);
}

MessageThreadCall::~MessageThreadCall()
{
    const std::lock_guard<std::mutex> lock (link->mutex);
    link->function = nullptr;
}

void MessageThreadCall::post()
{
    if (link->posted.exchange (true, std::memory_order_acq_rel))
        return;

    const auto posted = juce::MessageManager::callAsync ([shared = link]
                                                         {
        const std::lock_guard<std::mutex> lock (shared->mutex);
        // Cleared before the function runs, so a post() made during the call queues another one
        // instead of being lost.
        shared->posted.store (false, std::memory_order_release);

        if (shared->function != nullptr)
            shared->function(); });

    if (! posted)
        link->posted.store (false, std::memory_order_release);
}

} // namespace QLM
