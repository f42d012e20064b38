#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The embedded typefaces as fonts. Drawing code asks for a font on every paint, so the
// typefaces are created once per font file and shared; each call returns a fresh font object.
namespace KyrelFonts
{
/** A font of the TrueType file at `data` (`size` bytes) with the given height in pixels. */
juce::Font make (const void* data, int size, float height);
} // namespace KyrelFonts

// Dark, flat, cyan-accented look of the plug-in's standard controls, with the palette the editor
// panels paint with. The analyser has colours of its own.
class KyrelLookAndFeel : public juce::LookAndFeel_V4
{
public:
    static inline const juce::Colour background { 0xff17171a };
    static inline const juce::Colour panel { 0xff232326 };
    static inline const juce::Colour accent { 0xff56d8f5 };
    static inline const juce::Colour accentHot { 0xff8be9ff };
    static inline const juce::Colour textPrimary { 0xffececec };
    static inline const juce::Colour textDim { 0xffb4b4ba }; // >= 4.5:1 on every panel colour

    KyrelLookAndFeel();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                       int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    juce::Font getLabelFont (juce::Label&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    /** Window background picture; null if it failed to decode. */
    juce::Image backgroundImage;

    /** Knob face picture with its pointer at 12 o'clock; null if it failed to decode. */
    juce::Image knobImage;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KyrelLookAndFeel)
};
