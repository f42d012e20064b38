/*
 * Checks the custom look-and-feel, its embedded fonts and the analyser colour table by drawing
 * onto black images and reading pixels back. Draw calls go straight to look-and-feel methods with
 * a bare slider or button, so no editor or processor is involved. Helpers compare colours within a
 * tolerance, take the bluest pixel in a 3 × 3 block to absorb anti-aliasing, and compute contrast
 * ratios. The Knob helper pairs a look-and-feel with a rotary slider and samples its 16 tick
 * positions.
 */
#include "KyrelLookAndFeel.h"
#include "ui/AnalyserColours.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Each drawing starts on opaque black, so translucent fills can be checked against
// black.overlaidWith.
juce::Image blackImage (int w, int h)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics (image).fillAll (juce::Colours::black);
    return image;
}

// Alpha is ignored, and each of red, green and blue may differ by up to the tolerance, 3 by
// default, to absorb rounding in blending.
bool near (juce::Colour actual, juce::Colour expected, int tolerance = 3)
{
    return std::abs (actual.getRed() - expected.getRed()) <= tolerance &&
           std::abs (actual.getGreen() - expected.getGreen()) <= tolerance &&
           std::abs (actual.getBlue() - expected.getBlue()) <= tolerance;
}

/** The brightest blue in the 3 x 3 pixels around (x, y). */
int bluestAround (const juce::Image& image, float x, float y)
{
    // The point is rounded to the nearest pixel, and the highest blue among it and its eight
    // neighbours is kept. A tick or pointer one pixel off still counts.
    int best = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            best = std::max (
                best,
                static_cast<int> (image.getPixelAt (juce::roundToInt (x) + dx, juce::roundToInt (y) + dy).getBlue()));
    return best;
}

struct Knob
{
    KyrelLookAndFeel lnf;
    juce::Slider slider { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox };
    // This is a 200-pixel square canvas, so tick and pointer positions are fractions of its
    // half-size of 100.
    static constexpr int size = 200;

    juce::Image draw (float position)
    {
        auto image = blackImage (size, size);
        juce::Graphics g (image);
        const auto angles = slider.getRotaryParameters();
        // The knob is drawn through the look-and-feel with the slider's own rotary angles, so the
        // test follows whatever range the slider carries.
        lnf.drawRotarySlider (g, 0, 0, size, size, position, angles.startAngleRadians, angles.endAngleRadians, slider);
        return image;
    }

    /** Which of the 16 ticks are drawn in the accent colour. */
    std::vector<bool> litTicks (const juce::Image& image) const
    {
        const auto angles = slider.getRotaryParameters();
        std::vector<bool> lit;
        for (int i = 0; i < 16; ++i)
        {
            // Ticks are spread evenly from the start angle to the end angle. Tick i sits at i / 15
            // of the range, so tick 0 is at the start and tick 15 at the end.
            const float t = angles.startAngleRadians +
                            (static_cast<float> (i) / 15.0f) * (angles.endAngleRadians - angles.startAngleRadians);
            // That puts each tick 0.935 × 100 = 93.5 pixels from the centre.
            const float r = 0.935f * size / 2.0f;
            // Angles run clockwise from 12 o'clock, hence x = centre + r·sin t and y = centre −
            // r·cos t. A tick counts as lit when its blue exceeds 150.
            lit.push_back (bluestAround (image, size / 2.0f + r * std::sin (t), size / 2.0f - r * std::cos (t)) > 150);
        }
        return lit;
    }
};
} // namespace

TEST (KyrelFonts, MakeReturnsTheEmbeddedTypefaceAtTheAskedHeightAndReusesIt)
{
    const auto a =
        KyrelFonts::make (BinaryData::BarlowCondensedMedium_ttf, BinaryData::BarlowCondensedMedium_ttfSize, 13.0f);
    const auto b =
        KyrelFonts::make (BinaryData::BarlowCondensedMedium_ttf, BinaryData::BarlowCondensedMedium_ttfSize, 21.5f);
    const auto c = KyrelFonts::make (BinaryData::OxaniumBold_ttf, BinaryData::OxaniumBold_ttfSize, 13.0f);

    EXPECT_FLOAT_EQ (a.getHeight(), 13.0f);
    EXPECT_FLOAT_EQ (b.getHeight(), 21.5f);
    EXPECT_TRUE (a.getTypefaceName().containsIgnoreCase ("Barlow")) << a.getTypefaceName();
    EXPECT_TRUE (c.getTypefaceName().containsIgnoreCase ("Oxanium")) << c.getTypefaceName();
    EXPECT_EQ (a.getTypefacePtr().get(), b.getTypefacePtr().get()); // built once, not per paint
    EXPECT_NE (a.getTypefacePtr().get(), c.getTypefacePtr().get());
    // The width checks show that the font measures text and that text grows with the height.
    EXPECT_GT (a.getStringWidthFloat ("Bypass"), 10.0f);
    EXPECT_LT (a.getStringWidthFloat ("Bypass"), b.getStringWidthFloat ("Bypass"));
}

TEST (KyrelLookAndFeel, TextButtonFontFollowsTheButtonHeightFrom11To13)
{
    KyrelLookAndFeel lnf;
    juce::TextButton button;
    // The expected heights fit 0.55 × button height clamped to 11..13. So 22 × 0.55 = 12.1, 20
    // gives exactly 11, and 24 would give 13.2, which is held at 13.
    for (auto [height, expected] :
         { std::pair { 12, 11.0f }, { 20, 11.0f }, { 22, 12.1f }, { 24, 13.0f }, { 60, 13.0f } })
        EXPECT_FLOAT_EQ (lnf.getTextButtonFont (button, height).getHeight(), expected) << height;
}

TEST (KyrelLookAndFeel, ButtonFillsFollowTabSoloToggleAndPointerState)
{
    // Expected fills are translucent colours laid over the black base the button is drawn on.
    const auto over = [] (juce::uint32 argb) { return juce::Colours::black.overlaidWith (juce::Colour (argb)); };
    const juce::Colour unlit (0xff1b1b1f);

    // The rows cover plain buttons and band tabs. Soloed matters only on tabs, where it beats the
    // on state. Hover and press lighten the unlit fill with a white overlay, with the press
    // stronger.
    const struct
    {
        const char* name;
        bool bandTab, soloed, on, highlighted, down;
        juce::Colour fill;
    } cases[] = {
        { "plain off", false, false, false, false, false, unlit },
        { "plain on", false, false, true, false, false, over (0xe056d8f5) },
        { "plain on ignores soloed", false, true, true, false, false, over (0xe056d8f5) },
        { "tab off", true, false, false, false, false, unlit },
        { "tab on", true, false, true, false, false, over (0xd956d8f5) },
        { "tab soloed", true, true, false, false, false, over (0xd9ffcc33) },
        { "tab on and soloed: solo wins", true, true, true, false, false, over (0xd9ffcc33) },
        { "hover", false, false, false, true, false, unlit.overlaidWith (juce::Colour (0x12ffffffu)) },
        { "pressed", false, false, false, true, true, unlit.overlaidWith (juce::Colour (0x24ffffffu)) },
    };

    KyrelLookAndFeel lnf;
    for (const auto& c : cases)
    {
        juce::TextButton button ("Band 1");
        button.setSize (80, 30);
        button.setToggleState (c.on, juce::dontSendNotification);
        // The look-and-feel reads the bandTab and soloed properties to choose the fill.
        button.getProperties().set ("bandTab", c.bandTab);
        button.getProperties().set ("soloed", c.soloed);

        auto image = blackImage (80, 30);
        {
            juce::Graphics g (image);
            // Red is passed as the button colour, and no row expects red, so every fill must come
            // from the look-and-feel.
            lnf.drawButtonBackground (g, button, juce::Colours::red, c.highlighted, c.down);
        }
        // The centre pixel is sampled, away from the border and the text.
        EXPECT_TRUE (near (image.getPixelAt (40, 15), c.fill))
            << c.name << ": " << image.getPixelAt (40, 15).toString() << " expected " << c.fill.toString();
    }
}

TEST (KyrelLookAndFeel, KnobTicksLightUpToTheValueOnlyWhileEnabled)
{
    Knob knob;
    const auto firstOnly = [] (const std::vector<bool>& lit)
    { return lit[0] && std::count (lit.begin(), lit.end(), true) == 1; };

    // At position 0 only the first tick is lit, since tick 0 sits at 0 / 15.
    EXPECT_TRUE (firstOnly (knob.litTicks (knob.draw (0.0f))));

    const auto half = knob.litTicks (knob.draw (0.5f));
    // At 0.5, ticks 0 to 7 are lit. Tick 7 sits at 7 / 15 ≈ 0.467 and tick 8 at 8 / 15 ≈ 0.533,
    // past the value.
    EXPECT_EQ (std::count (half.begin(), half.end(), true), 8);
    EXPECT_TRUE (half[7] && !half[8]);

    const auto full = knob.litTicks (knob.draw (1.0f));
    EXPECT_EQ (std::count (full.begin(), full.end(), true), 16);

    // A disabled knob lights no ticks, even at full value.
    knob.slider.setEnabled (false);
    const auto disabled = knob.litTicks (knob.draw (1.0f));
    EXPECT_EQ (std::count (disabled.begin(), disabled.end(), true), 0);
}

TEST (KyrelLookAndFeel, KnobPictureTurnsWithTheValueAndDimsWhenDisabled)
{
    Knob knob;
    ASSERT_TRUE (knob.lnf.knobImage.isValid());
    ASSERT_TRUE (knob.lnf.backgroundImage.isValid());
    // Checking the image widths shows that the embedded pictures decoded.
    ASSERT_EQ (knob.lnf.knobImage.getWidth(), 630);
    ASSERT_EQ (knob.lnf.backgroundImage.getWidth(), 1447);

    // The picture's pointer is at 12 o'clock: at mid-range it points straight up.
    const float pointerX = Knob::size / 2.0f, pointerY = Knob::size / 2.0f - 0.45f * 0.76f * Knob::size / 2.0f;
    // The sample point is 0.45 × 0.76 × 100 = 34.2 pixels above the centre, at (100, 65.8).
    const int upAtMid = bluestAround (knob.draw (0.5f), pointerX, pointerY);
    EXPECT_GT (upAtMid, 180);
    // At position 0 the pointer has turned away from 12 o'clock, so the same spot is dark.
    EXPECT_LT (bluestAround (knob.draw (0.0f), pointerX, pointerY), 100);

    knob.slider.setEnabled (false);
    const int dimmed = bluestAround (knob.draw (0.5f), pointerX, pointerY);
    // Disabled drawing roughly halves the brightness, within 12 levels.
    EXPECT_NEAR (dimmed, upAtMid / 2, 12);

    // Without the picture the face is the brightened panel colour.
    knob.lnf.knobImage = {};
    // With knobImage cleared, the fallback face is drawn, and it is sampled at the centre.
    EXPECT_TRUE (near (knob.draw (0.5f).getPixelAt (Knob::size / 2, Knob::size / 2), juce::Colour (0xff3f3f42)));
}

namespace
{
/** The contrast ratio of two opaque colours as WCAG 2 defines it. */
double contrast (juce::Colour a, juce::Colour b)
{
    // Each channel is linearised from sRGB, linear below 0.03928 and a power curve above it, then
    // weighted by the luminance coefficients.
    const auto luminance = [] (juce::Colour c)
    {
        const auto channel = [] (juce::uint8 v)
        {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow ((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel (c.getRed()) + 0.7152 * channel (c.getGreen()) + 0.0722 * channel (c.getBlue());
    };
    const auto la = luminance (a), lb = luminance (b);
    // The ratio runs from 1 for equal colours to 21 for black on white. Adding 0.05 to both sides
    // keeps black from dividing by zero.
    return (std::max (la, lb) + 0.05) / (std::min (la, lb) + 0.05);
}
} // namespace

TEST (KyrelLookAndFeel, TextColoursReadAtLeast4Point5To1OnTheirBackgrounds)
{
    using L = KyrelLookAndFeel;
    // Each text colour is paired with the background it sits on. The readout box is made opaque
    // first, because the formula takes opaque colours.
    const struct
    {
        const char* what;
        juce::Colour text, background;
    } pairs[] = {
        { "captions on the window", L::textDim, L::background },
        { "captions on panels", L::textDim, L::panel },
        { "text on panels", L::textPrimary, L::panel },
        { "values in their boxes", L::accent, juce::Colour (0xff0c0c0eu) },
        { "analyser axis labels", AnalyserColours::axisLabel, AnalyserColours::background },
        { "node readouts", AnalyserColours::readoutText, AnalyserColours::readoutBox.withAlpha (1.0f) },
        { "legend: input", AnalyserColours::input, AnalyserColours::background },
        { "legend: output", AnalyserColours::output, AnalyserColours::background },
        { "legend: reference", AnalyserColours::reference, AnalyserColours::background },
        { "legend: target", AnalyserColours::target, AnalyserColours::background },
        { "legend: EQ", AnalyserColours::eqCorrection, AnalyserColours::background },
        { "legend: dynamic", AnalyserColours::eqDynamic, AnalyserColours::background },
    };

    // 4.5 : 1 is the WCAG AA level for normal-size text.
    for (const auto& pair : pairs)
        EXPECT_GE (contrast (pair.text, pair.background), 4.5) << pair.what;
}

TEST (AnalyserColours, EveryCurveHasItsOwnColour)
{
    const juce::Colour curves[] = {
        AnalyserColours::input,  AnalyserColours::output,       AnalyserColours::reference,
        AnalyserColours::target, AnalyserColours::eqCorrection, AnalyserColours::eqDynamic
    };

    // Apart in hue or in lightness, not merely different numbers.
    for (size_t i = 0; i < std::size (curves); ++i)
        for (size_t j = i + 1; j < std::size (curves); ++j)
        {
            // Hue runs from 0 to 1 around the wheel, so the distance wraps. Hues 0.95 and 0.02
            // differ by 0.93 but are only 0.07 apart.
            const float hue = std::abs (curves[i].getHue() - curves[j].getHue());
            const float hueDistance = std::min (hue, 1.0f - hue);
            const float lightness = std::abs (curves[i].getPerceivedBrightness() - curves[j].getPerceivedBrightness());
            // A pair passes if either its hue or its perceived brightness sets the two colours
            // apart.
            EXPECT_TRUE (hueDistance > 0.06f || lightness > 0.25f) << i << " and " << j;
        }
}
