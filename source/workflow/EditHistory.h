#pragma once

#include "workflow/ABCompare.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <optional>
#include <vector>

// The editor's undo history, on juce::UndoManager. It watches the change gestures of every
// parameter: the values a gesture (or a group of overlapping gestures, like a node drag that moves
// frequency and gain together) changed become one step when the last gesture ends. Operations that
// touch many parameters (add or remove a band, Apply Match, the A/B switch) open a named step
// around their writes, so they undo as one. Host automation sets values without gestures and
// never creates a step. Message thread only; gestures on other threads are ignored.
class EditHistory : private juce::AudioProcessorParameter::Listener
{
public:
    static constexpr int minimumSteps = 100;

    /** Watches every parameter of `processor`; `slots` is the A/B state saved with each step. */
    EditHistory (juce::AudioProcessor& processor, ABCompare& slots);
    ~EditHistory() override;

    /** Opens a named step; nested opens join the outermost one. Every open needs a close. */
    void beginStep (const juce::String& name);
    void endStep();

    struct ScopedStep
    {
        ScopedStep (EditHistory& h, const juce::String& name)
            : history (h)
        {
            history.beginStep (name);
        }
        ~ScopedStep() { history.endStep(); }

        EditHistory& history;
        JUCE_DECLARE_NON_COPYABLE (ScopedStep)
    };

    bool canUndo() const;
    bool canRedo() const;
    /** The name of the step Undo or Redo would take back or do again; empty when there is none. */
    juce::String getUndoName() const;
    juce::String getRedoName() const;
    bool undo();
    bool redo();
    void clear();

    /** True while a gesture or a named step is open: undo and redo wait until it closes. */
    bool isRecording() const noexcept { return openGestures > 0 || openSteps > 0; }

    /** Called after a step was undone or redone. */
    std::function<void()> onApplied;

private:
    struct Change
    {
        int index;
        float before, after;
    };

    class Step;

    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    void noteBefore (int parameterIndex);
    void commit();
    juce::String describe (const std::vector<Change>&) const;

    /** Writes the changes' values (after when `forward`) and the A/B state, without recording. */
    void apply (const std::vector<Change>&, const std::optional<ABCompare::State>& slotsState, bool forward);

    juce::AudioProcessor& processor;
    ABCompare& slots;
    std::vector<juce::RangedAudioParameter*> parameters;
    std::vector<bool> gestureOpen;
    int openGestures = 0;
    int openSteps = 0;
    bool applying = false;
    juce::String stepName;
    std::map<int, float> pendingBefore;
    std::optional<ABCompare::State> slotsBefore;
    juce::UndoManager undoManager { 2000000, minimumSteps };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditHistory)
};
