#pragma once

#include "PluginEditor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <memory>

// Shared set-up for the editor, band panel and match panel tests: a prepared processor with its
// editor, band set-up through the parameters, and the ways a user types into fields.
namespace kyrel_test
{
/** Activates `slot` as a band of the given type through the parameters. */
inline void addBandAt (KyrelAudioProcessor& p, int slot, int type = 0, float frequency = 1000.0f, float gain = 0.0f)
{
    const auto s = juce::String (slot);
    setParam (p, "filterType" + s, static_cast<float> (type));
    setParam (p, "frequency" + s, frequency);
    setParam (p, "gain" + s, gain);
    setParam (p, "active" + s, 1.0f);
}

/** Counts the host notifications that say non-parameter state changed. */
struct HostNotifications : juce::AudioProcessorListener
{
    int stateChanges = 0;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            ++stateChanges;
    }
};

/** Opens a label's text field, types `text` and closes it as Return does (keeping the text) or
    as Escape does (discarding it). */
inline void typeIntoLabel (juce::Label& label, const juce::String& text, bool escape = false)
{
    label.showEditor();
    auto* field = label.getCurrentTextEditor();
    ASSERT_NE (field, nullptr);
    field->setText (text, false);
    label.hideEditor (escape);
}

/** Mouse events as a component receives them (Button keeps its handlers protected). */
inline void press (juce::Component& c, const juce::MouseEvent& e)
{
    c.mouseDown (e);
}

inline void release (juce::Component& c, const juce::MouseEvent& e)
{
    c.mouseUp (e);
}

/** The value box under a knob. */
inline juce::Label* valueBoxOf (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;
    return nullptr;
}

inline juce::MouseEvent mouseAt (juce::Component& c, juce::ModifierKeys mods = {}, int clicks = 1)
{
    const auto position = c.getLocalBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods, 1.0f, 0.0f, 0.0f, 0.0f,
                             0.0f, &c, &c, now, position, now, clicks, false);
}

/** A prepared processor and its editor, deleted the way a host deletes them. */
struct EditorFixture : ::testing::Test
{
    std::unique_ptr<KyrelAudioProcessor> p = makePreparedProcessor();
    std::unique_ptr<KyrelAudioProcessorEditor> editor;

    void openEditor()
    {
        editor.reset (dynamic_cast<KyrelAudioProcessorEditor*> (p->createEditorIfNeeded()));
        ASSERT_NE (editor, nullptr);
    }

    void closeEditor()
    {
        if (editor != nullptr)
            p->editorBeingDeleted (editor.get());
        editor.reset();
    }

    void TearDown() override { closeEditor(); }

    juce::TextButton& tab (size_t i) { return *editor->bandButtons.at (i); }
};
} // namespace kyrel_test
