/*
 * Paints the plug-in's text buttons, toggles, combo boxes and rotary knobs in the KyrelLookAndFeel
 * palette, using fonts built from embedded font files. KyrelFonts::make takes typefaces from a
 * process-wide cache keyed by the font data's address and size, so repeated paints reuse one
 * typeface per file. Text buttons read the component properties "bandTab", "soloed" and
 * "reduction" to pick their colours and text layout. The constructor sets the colour ids that the
 * inherited JUCE drawing reads and decodes the background and knob pictures.
 */
#include "KyrelLookAndFeel.h"

#include <BinaryData.h>

#include <map>

namespace
{
// Colours of the drawing code that are not part of the palette.
const juce::Colour unlitFill { 0xff1b1b1f };
const juce::Colour unlitOutline { 0xff3a3a42 };
const juce::Colour knobTrack { 0xff33333a };
const juce::Colour soloFill { 0xd9ffcc33 };
const juce::Colour soloOutline { 0xffffcc33 };
const juce::Colour textBoxBackground { 0xff0c0c0e };
const juce::Colour popupBackground { 0xff1c1c20 };

// Typefaces built from the embedded font files, one per file for the life of the app. It is
// deleted with JUCE's other singletons, while the font engine still exists.
class TypefaceCache : private juce::DeletedAtShutdown
{
public:
    // Clearing the instance pointer here means a getInstance after shutdown deletion cannot return
    // the deleted object.
    ~TypefaceCache() override { clearSingletonInstance(); }

    // The lock lets any thread ask for a typeface. operator[] inserts a null entry on first
    // lookup. If creation fails, the entry stays null and the next call tries again.
    juce::Typeface::Ptr get (const void* data, int size)
    {
        const juce::ScopedLock sl (lock);
        auto& entry = typefaces[{ data, size }];

        if (entry == nullptr)
            entry = juce::Typeface::createSystemTypefaceFor (data, static_cast<size_t> (size));

        return entry;
    }

    // The false argument lets getInstance build a new cache if asked after the old one was
    // deleted.
    JUCE_DECLARE_SINGLETON (TypefaceCache, false)

private:
    juce::CriticalSection lock;
    // The key is the embedded data's address and byte count; these stay fixed for the program's
    // life, so one file always maps to one entry.
    std::map<std::pair<const void*, int>, juce::Typeface::Ptr> typefaces;
};

JUCE_IMPLEMENT_SINGLETON (TypefaceCache)

bool buttonFlag (juce::Button& button, const char* key)
{
    // A button without the property reads as false.
    return static_cast<bool> (button.getProperties().getWithDefault (key, false));
}

// The height is 55% of the button height, clamped to 11..13. For example, 18 px gives 9.9, raised
// to 11; 22 gives 12.1; 30 gives 16.5, capped at 13.
float buttonTextHeight (int buttonHeight)
{
    // Small buttons ("Remove") keep text of at least 11 px.
    return juce::jlimit (11.0f, 13.0f, 0.55f * static_cast<float> (buttonHeight));
}

juce::Font barlowMedium (float height)
{
    return KyrelFonts::make (BinaryData::BarlowCondensedMedium_ttf, BinaryData::BarlowCondensedMedium_ttfSize, height);
}

void strokeRounded (juce::Graphics& g, const juce::Path& path, float thickness)
{
    // Curved joins and rounded caps are used for the tick, the combo arrow and the knob arcs.
    g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace

juce::Font KyrelFonts::make (const void* data, int size, float height)
{
    // Null data or a non-positive size skips the cache and falls through to the default typeface.
    auto typeface = data != nullptr && size > 0 ? TypefaceCache::getInstance()->get (data, size) : nullptr;

    // The embedded files are valid; should a font engine still refuse one, text falls back to
    // the default typeface rather than vanishing.
    if (typeface == nullptr)
        return juce::Font (height);

    // withHeight returns a new Font, so callers never share one font object.
    return juce::Font (typeface).withHeight (height);
}

//==============================================================================
KyrelLookAndFeel::KyrelLookAndFeel()
{
    // The inherited V4 drawing of slider text boxes, popup menus and labels reads these ids.
    // drawToggleButton and drawComboBox read their text and arrow colours back through findColour.
    setColour (juce::Slider::textBoxTextColourId, accent);
    setColour (juce::Slider::textBoxBackgroundColourId, textBoxBackground);
    setColour (juce::Slider::textBoxOutlineColourId, accent.withAlpha (static_cast<juce::uint8> (0x66)));
    setColour (juce::ComboBox::backgroundColourId, panel);
    setColour (juce::ComboBox::textColourId, textPrimary);
    setColour (juce::ComboBox::outlineColourId, accent.withAlpha (static_cast<juce::uint8> (0x59)));
    setColour (juce::ComboBox::arrowColourId, accent);
    setColour (juce::PopupMenu::backgroundColourId, popupBackground);
    setColour (juce::PopupMenu::textColourId, textPrimary);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, accent.withAlpha (static_cast<juce::uint8> (0x4c)));
    setColour (juce::Label::textColourId, textPrimary);
    setColour (juce::ToggleButton::textColourId, textPrimary);
    setColour (juce::ToggleButton::tickColourId, accentHot);
    setColour (juce::ToggleButton::tickDisabledColourId, textDim);

    // loadFrom yields an invalid image on failure. drawRotarySlider checks knobImage.isValid and
    // paints a plain ellipse instead.
    backgroundImage = juce::ImageFileFormat::loadFrom (BinaryData::background_png, BinaryData::background_pngSize);
    knobImage = juce::ImageFileFormat::loadFrom (BinaryData::knob_png, BinaryData::knob_pngSize);
}

void KyrelLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                             bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // The backgroundColour argument is ignored; the colours come from the tab flag, solo flag and
    // toggle state. A soloed tab takes the solo colours even when it is also on.
    const bool bandTab = buttonFlag (button, "bandTab");
    const bool soloed = buttonFlag (button, "soloed");
    const bool on = button.getToggleState();

    // The 1 px inset keeps the 1 px outline inside the bounds; jmax keeps the size non-negative
    // for buttons under 2 px.
    const auto r = juce::Rectangle<float> (1.0f, 1.0f, juce::jmax (0.0f, static_cast<float> (button.getWidth()) - 2.0f),
                                           juce::jmax (0.0f, static_cast<float> (button.getHeight()) - 2.0f));

    float radius = 5.0f;
    juce::Colour fill = unlitFill, outline = unlitOutline;

    if (bandTab)
    {
        radius = 4.0f;

        if (soloed)
        {
            fill = soloFill;
            outline = soloOutline;
        }
        else if (on)
        {
            fill = accent.withAlpha (static_cast<juce::uint8> (0xd9));
            outline = accentHot;
        }
    }
    else if (on)
    {
        fill = accent.withAlpha (static_cast<juce::uint8> (0xe0));
        outline = accent;
    }

    g.setColour (fill);
    g.fillRoundedRectangle (r, radius);
    g.setColour (outline);
    g.drawRoundedRectangle (r, radius, 1.0f);

    // The wash is drawn last, over fill and outline, so hover and press lighten every state. It is
    // stronger when pressed than when hovered.
    if (shouldDrawButtonAsHighlighted || shouldDrawButtonAsDown)
    {
        g.setColour (juce::Colour (shouldDrawButtonAsDown ? 0x24ffffffu : 0x12ffffffu));
        g.fillRoundedRectangle (r, radius);
    }
}

juce::Font KyrelLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    return barlowMedium (buttonTextHeight (buttonHeight));
}

void KyrelLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const int w = button.getWidth(), h = button.getHeight();
    const bool on = button.getToggleState();
    // This must agree with drawButtonBackground: a band tab is lit when on or soloed, any other
    // button only when on. Lit text takes the background colour to stand out from the lit fill.
    const bool lit = buttonFlag (button, "bandTab") ? (on || buttonFlag (button, "soloed")) : on;

    g.setFont (barlowMedium (buttonTextHeight (h)));
    g.setColour (lit ? background : (buttonFlag (button, "bandTab") ? textPrimary : accent));

    // A dynamic band's tab shows its momentary gain change in the right part.
    const auto reduction = button.getProperties()["reduction"].toString();
    if (reduction.isNotEmpty())
    {
        // The split is at 52% of the width. For a 100 px tab, the name is right-aligned in x 4..52
        // and the reduction is left-aligned in x 55..97.
        const int split = juce::roundToInt (static_cast<float> (w) * 0.52f);
        g.drawFittedText (button.getButtonText(), 4, 2, juce::jmax (0, split - 4), juce::jmax (0, h - 4),
                          juce::Justification::centredRight, 1, 0.0f);
        // The reduction keeps its own colour unless the tab is lit.
        g.setColour (lit ? background : juce::Colour (0xfff5c356u));
        g.drawFittedText (reduction, split + 3, 2, juce::jmax (0, w - split - 6), juce::jmax (0, h - 4),
                          juce::Justification::centredLeft, 1, 0.0f);
        return;
    }

    // Without a reduction, the name is centred with 5 px side margins.
    g.drawFittedText (button.getButtonText(), 5, 2, juce::jmax (0, w - 10), juce::jmax (0, h - 4),
                      juce::Justification::centred, 1, 0.0f);
}

void KyrelLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    const int w = button.getWidth(), h = button.getHeight();
    // The box side is the height minus 2, capped at 16 and never negative; it sits at x = 1 and is
    // centred vertically. For example, h = 24 gives s = 16 and y = 4.
    const float s = juce::jmax (0.0f, juce::jmin (static_cast<float> (h) - 2.0f, 16.0f));
    const float y = static_cast<float> (h) / 2.0f - s / 2.0f;
    const auto box = juce::Rectangle<float> (1.0f, y, s, s);
    const bool ticked = button.getToggleState();

    g.setColour (ticked ? accent.withAlpha (static_cast<juce::uint8> (0xd9)) : unlitFill);
    g.fillRoundedRectangle (box, 3.0f);
    g.setColour (ticked ? accentHot : unlitOutline);
    g.drawRoundedRectangle (box, 3.0f, 1.0f);

    if (ticked)
    {
        juce::Path tick;
        // The tick's points are fractions of the box side, so the tick scales with the box.
        tick.startNewSubPath (1.0f + 0.20f * s, y + 0.50f * s);
        tick.lineTo (1.0f + 0.42f * s, y + 0.78f * s);
        tick.lineTo (1.0f + 0.82f * s, y + 0.22f * s);
        strokeRounded (g, tick, 1.6f);
    }

    if (button.getButtonText().isNotEmpty())
    {
        // The text starts 7 px right of the box's width; since the box begins at x = 1, the gap is
        // 6 px.
        const int textX = static_cast<int> (s + 7.0f);
        g.setColour (button.findColour (juce::ToggleButton::textColourId));
        g.setFont (barlowMedium (buttonTextHeight (h)));
        g.drawFittedText (button.getButtonText(), textX, 0, juce::jmax (0, w - textX), h,
                          juce::Justification::centredLeft, 1);
    }
}

juce::Font KyrelLookAndFeel::getPopupMenuFont()
{
    // Popup menus use the light weight at a fixed 14 px, whatever the combo box's size.
    return KyrelFonts::make (BinaryData::BarlowCondensedLight_ttf, BinaryData::BarlowCondensedLight_ttfSize, 14.0f);
}

void KyrelLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                     juce::ComboBox& box)
{
    // The button-area arguments are ignored. The arrow is a chevron at fixed offsets from the
    // right edge, spanning x w-18..w-4 and 6 px high about the vertical centre.
    const float w = static_cast<float> (width), h = static_cast<float> (height);
    // The 0.5 px inset places the 1 px outline on pixel centres.
    const auto r = juce::Rectangle<float> (0.5f, 0.5f, juce::jmax (0.0f, w - 1.0f), juce::jmax (0.0f, h - 1.0f));

    g.setColour (panel);
    g.fillRoundedRectangle (r, 4.0f);
    g.setColour (accent.withAlpha (static_cast<juce::uint8> (0x66)));
    g.drawRoundedRectangle (r, 4.0f, 1.0f);

    juce::Path arrow;
    arrow.startNewSubPath (w - 18.0f, h / 2.0f - 3.0f);
    arrow.lineTo (w - 11.0f, h / 2.0f + 3.0f);
    arrow.lineTo (w - 4.0f, h / 2.0f - 3.0f);
    g.setColour (box.findColour (juce::ComboBox::arrowColourId));
    strokeRounded (g, arrow, 1.6f);
}

juce::Font KyrelLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return barlowMedium (13.0f);
}

juce::Font KyrelLookAndFeel::getLabelFont (juce::Label& label)
{
    // The label's own font is returned unchanged, so each label keeps the font its owner set.
    return label.getFont();
}

void KyrelLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                         float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                                         juce::Slider& slider)
{
    const auto c = juce::Rectangle<int> (x, y, width, height).toFloat().getCentre();
    // Radii scale from R, half the smaller side: the track arc at 0.82 R, the ticks from 0.87 R to
    // R, and the face at 0.76 R.
    const float R = static_cast<float> (juce::jmin (width, height)) / 2.0f;
    // a is the pointer angle, interpolated linearly between the start and end angles.
    const float a = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);
    const bool enabled = slider.isEnabled();

    juce::Path track;
    track.addCentredArc (c.x, c.y, 0.82f * R, 0.82f * R, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (knobTrack);
    strokeRounded (g, track, 2.2f);

    // A disabled knob shows only the dim track, with no value arc.
    if (enabled)
    {
        juce::Path value;
        value.addCentredArc (c.x, c.y, 0.82f * R, 0.82f * R, 0.0f, rotaryStartAngle, a, true);
        g.setColour (accent);
        strokeRounded (g, value, 2.2f);
    }

    // Dividing by 15 puts the first of the 16 ticks on the start angle and the last on the end
    // angle. A tick lights once the pointer reaches it; at half range, ticks 0 to 7 are lit.
    for (int i = 0; i < 16; ++i)
    {
        const float t = rotaryStartAngle + (static_cast<float> (i) / 15.0f) * (rotaryEndAngle - rotaryStartAngle);
        // Angles run clockwise from 12 o'clock: sin gives x and minus cos gives y.
        const auto at = [&] (float r) { return juce::Point<float> (c.x + r * std::sin (t), c.y - r * std::cos (t)); };
        g.setColour (enabled && a >= t ? accent : unlitOutline);
        g.drawLine (juce::Line<float> (at (0.87f * R), at (R)), 1.3f);
    }

    const auto face = juce::Rectangle<float> (c.x - 0.76f * R, c.y - 0.76f * R, 1.52f * R, 1.52f * R);

    if (knobImage.isValid())
    {
        // The saved state restores the clip, the transform and the opacity once the face is drawn.
        juce::Graphics::ScopedSaveState saved (g);
        juce::Path clip;
        clip.addEllipse (face);
        g.reduceClipRegion (clip);
        // The picture's pointer is at 12 o'clock. Rotating by a minus the middle of the range
        // keeps it upright at mid-range and turns it with the value.
        g.addTransform (juce::AffineTransform::rotation (a - (rotaryStartAngle + rotaryEndAngle) / 2.0f, c.x, c.y));
        g.setOpacity (enabled ? 1.0f : 0.5f);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (knobImage, face, juce::RectanglePlacement::stretchToFit);
    }
    else
    {
        // This fallback face is used when the knob picture failed to decode.
        g.setColour (panel.brighter (0.15f));
        g.fillEllipse (face);
    }
}
