// A host may delete the processor on its own thread while the plug-in's JUCE message thread
// runs (the LV2 wrapper has one of its own). Destruction must not overlap a callback running
// there, and must not hang when the message thread does not dispatch.
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace juce
{
// JUCE's own dispatch step (what a message loop runs), declared in juce_events' sources only.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using namespace std::chrono_literals;

/** Runs the message loop on this (the message) thread until done is set. */
void dispatchUntil (const std::atomic<bool>& done)
{
    while (!done)
        if (!juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (1ms);
}

/** Sits in the parameter tree's timer callback for a while the first time it is called. */
struct SlowTreeListener : juce::ValueTree::Listener
{
    std::atomic<bool> entered { false }, left { false };

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override
    {
        if (entered.exchange (true))
            return;
        std::this_thread::sleep_for (150ms);
        left = true;
    }
};
} // namespace

TEST (ProcessorDestruction, WaitsForTheMessageThreadToLeaveTheParameterTreeTimer)
{
    SlowTreeListener listener;
    auto processor = std::make_unique<KyrelAudioProcessor>();
    processor->apvts.state.addListener (&listener);
    kyrel_test::setParam (*processor, "gain0", 6.0f); // flushed into the tree by its timer

    std::atomic<bool> done { false }, overlapped { false };
    std::thread host (
        [&]
        {
            while (!listener.entered)
                std::this_thread::sleep_for (1ms);
            processor.reset(); // while the message thread sits in the timer callback
            overlapped = !listener.left;
            done = true;
        });

    dispatchUntil (done);
    host.join();
    EXPECT_FALSE (overlapped);
}

TEST (ProcessorDestruction, InstancesComeAndGoOnAnotherThreadWhileMessagesRun)
{
    std::atomic<bool> done { false };
    std::atomic<int> destroyed { 0 };
    std::thread host (
        [&]
        {
            for (int i = 0; i < 12; ++i)
            {
                auto p = kyrel_test::makePreparedProcessor (48000.0, 256);
                for (int n = 0; n < 20; ++n)
                    kyrel_test::setParam (*p, KyrelAudioProcessor::bandParameterID ("frequency", n),
                                          100.0f + 10.0f * (float) (n + i));
                juce::AudioBuffer<float> buffer (2, 256);
                buffer.clear();
                juce::MidiBuffer midi;
                p->processBlock (buffer, midi);
                std::this_thread::sleep_for (std::chrono::milliseconds (7 * (i % 5)));
                p.reset();
                ++destroyed;
            }
            done = true;
        });

    dispatchUntil (done);
    host.join();
    EXPECT_EQ (destroyed.load(), 12);
}

TEST (ProcessorDestruction, DoesNotHangWhenTheMessageThreadIsNotDispatching)
{
    auto processor = std::make_unique<KyrelAudioProcessor>();
    kyrel_test::setParam (*processor, "gain0", 6.0f);

    // The message thread (this one) blocks on the host thread: the wait must give up.
    const auto start = std::chrono::steady_clock::now();
    std::thread host ([&] { processor.reset(); });
    host.join();
    EXPECT_EQ (processor, nullptr);
    EXPECT_LT (std::chrono::steady_clock::now() - start, 20s);
}
