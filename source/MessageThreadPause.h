#pragma once

#include <juce_events/juce_events.h>

/** Holds the JUCE message thread still from pause() until this object is destroyed.

    A host may delete a plug-in on its own thread while the plug-in's JUCE message thread (the
    LV2 wrapper runs one) is inside a callback of the processor, such as the parameter tree's
    timer. Declared before the members that such callbacks reach and paused in the destructor,
    it keeps the message thread out of them until they are gone.

    It does nothing on the message thread itself or without a message manager. The wait is
    bounded: a message thread that does not dispatch (for example one waiting for this very
    thread) cannot hang destruction; it then cannot run the callbacks either. */
class MessageThreadPause
{
public:
    MessageThreadPause() = default;
    ~MessageThreadPause();

    /** Waits until the message thread is idle and holds it there; false when it did not get
        there within maxWaitMs or there is nothing to hold. Call once. */
    bool pause (int maxWaitMs = 2000);

    bool isHolding() const noexcept { return holding; }

private:
    juce::MessageManager::Lock lock;
    bool holding = false;

    JUCE_DECLARE_NON_COPYABLE (MessageThreadPause)
};
