#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

// Two complete settings slots, A and B, over a fixed set of parameters (every band parameter and
// the output gain). The active slot lives in the parameters themselves; the other one is kept
// here. Switching stores the parameters into the slot being left and writes the other slot's
// values, so the bands' own smoothing ramps the change. Edited on the message thread; a host may
// save the state (createXml) from another one.
class ABCompare
{
public:
    enum Slot
    {
        slotA = 0,
        slotB = 1
    };

    /** The active slot and the inactive slot's plain values, in parameter order. No values
        means the inactive slot is a copy of the active one: B starts that way, and becomes a
        copy of A as it is at the moment of the first switch. */
    struct State
    {
        int active = slotA;
        std::vector<float> inactive;

        bool operator== (const State& other) const { return active == other.active && inactive == other.inactive; }
        bool operator!= (const State& other) const { return !(*this == other); }
    };

    /** `parameters` are the ones a slot holds; `write` sets one of them as a complete gesture. */
    ABCompare (std::vector<juce::RangedAudioParameter*> parameters,
               std::function<void (juce::RangedAudioParameter&, float plainValue)> write);

    int getActive() const;
    State getState() const;
    /** Takes a state as getState gave it; an inactive slot of the wrong size reads as a copy
        of the active one. */
    void setState (State);

    /** Makes `slot` the active one; nothing happens when it already is. */
    void switchTo (int slot);

    /** B becomes a copy of A (when B is active, the parameters take A's values). */
    void copyAToB();

    /** Active slot A, B a copy of it (also how states saved without the slots load). */
    void reset();

    /** The plain values of the slot parameters as they are now. */
    std::vector<float> currentValues() const;

    const std::vector<juce::RangedAudioParameter*>& getParameters() const noexcept { return parameters; }

    /** The state as an XML element: the active slot and the inactive slot's values by ID. */
    std::unique_ptr<juce::XmlElement> createXml() const;
    static constexpr const char* xmlTag = "ABCOMPARE";

    /** Restores from createXml's element, after the parameters were restored; values that are
        missing, non-finite or out of range take the active slot's. Null resets. */
    void restoreXml (const juce::XmlElement*);

private:
    /** Writes plain values into the parameters, band switches that turn on last. */
    void writeValues (const std::vector<float>& values);

    std::vector<juce::RangedAudioParameter*> parameters;
    std::function<void (juce::RangedAudioParameter&, float)> write;
    State state;
    juce::CriticalSection lock;
};
