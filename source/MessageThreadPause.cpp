/*
 * Pauses the message thread with a bounded wait: a watchdog thread aborts the lock request if the
 * message thread has not granted it within maxWaitMs. The destructor releases the lock only if it
 * was obtained.
 */
#include "MessageThreadPause.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

MessageThreadPause::~MessageThreadPause()
{
    if (holding)
        lock.exit();
}

bool MessageThreadPause::pause (int maxWaitMs)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    // Nothing to wait for when already holding, without a message manager, or on a thread that is
    // the message thread or already holds its lock.
    if (holding || mm == nullptr || mm->isThisTheMessageThread() || mm->currentThreadHasLockedMessageManager())
        return false;

    std::mutex mutex;
    std::condition_variable condition;
    bool finished = false;

    // tryEnter waits until the message thread takes the lock request or abort() is called.
    std::thread watchdog (
        [&]
        {
            std::unique_lock<std::mutex> guard (mutex);

            if (!condition.wait_for (guard, std::chrono::milliseconds (maxWaitMs), [&] { return finished; }))
                lock.abort();
        });

    holding = lock.tryEnter();

    {
        const std::lock_guard<std::mutex> guard (mutex);
        // finished is set under the mutex, so the watchdog cannot miss the wake-up and abort a
        // request that already ended.
        finished = true;
    }

    condition.notify_one();
    watchdog.join();
    return holding;
}
