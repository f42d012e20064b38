/*
 * Checks that the analyser splits its EQ response into per-channel curves when bands act on only
 * some channels, using a two-band processor (a shelf in slot 0, a bell in slot 1). Tests set each
 * slot's channel mode, then compare the summed dB values and the drawn channelPaths against what
 * each band contributes. The expected paths, their on/off pattern and the colours painted into an
 * image are each checked in turn. updateResponseCurve must run after any parameter change before
 * paths or pixels are read.
 */
#include "AnalyserTestSupport.h"
#include "EQResponse.h"
#include "ui/AnalyserColours.h"

#include <gtest/gtest.h>

using kyrel_test::band;
using kyrel_test::ExpectedPlot;
using kyrel_test::makePreparedProcessor;
using kyrel_test::pathPoints;
using kyrel_test::setBand;
using kyrel_test::setParam;
using Curve = EQResponse::Curve;

namespace
{
constexpr int width = 1027, height = 217;

/** Pixels of the image within 20 of the colour on each component. */
int pixelsLike (const juce::Image& image, juce::Colour colour)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            // The bool adds 0 or 1, so count is the number of matching pixels.
            count += std::abs (c.getRed() - colour.getRed()) <= 20 &&
                     std::abs (c.getGreen() - colour.getGreen()) <= 20 &&
                     std::abs (c.getBlue() - colour.getBlue()) <= 20;
        }
    return count;
}

juce::Image paint (SpectrumAnalyzer& analyser)
{
    // The last argument clears the image, so only what paint draws can match a curve colour.
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    analyser.paint (g);
    return image;
}

struct ChannelCurves : ::testing::Test
{
    void SetUp() override
    {
        analyser.setSize (width, height);
        setBand (*p, 0, shelf);
        setBand (*p, 1, bell);
    }

    void setMode (int slot, int mode) { setParam (*p, "channelMode" + juce::String (slot), static_cast<float> (mode)); }

    // Rebuilds the curves first, then reports which of the five channel paths hold anything, in
    // the order all, mid, side, left, right.
    std::vector<bool> shownCurves()
    {
        analyser.updateResponseCurve();
        std::vector<bool> shown;
        for (const auto& path : analyser.channelPaths)
            shown.push_back (!path.isEmpty());
        return shown;
    }

    // Declared before analyser so the processor exists when analyser binds to it; reordering these
    // members would hand analyser an unset pointer.
    std::unique_ptr<KyrelAudioProcessor> p = makePreparedProcessor();
    SpectrumAnalyzer analyser { *p };
    const EQBand::Params shelf = band (1, 120.0f, 3.0f, 0.7f), bell = band (0, 2000.0f, 4.0f, 1.0f);
};
} // namespace

TEST_F (ChannelCurves, EachChannelCurveSumsTheBandsThatActOnIt)
{
    // A Side-only bell leaves mid content alone.
    setMode (1, 2);
    for (float f : kyrel_test::probeFrequencies (9))
    {
        const auto rates = EQResponse::ratesOf (*p);
        const float shelfDb = EQResponse::bandDb (shelf, f, rates), bellDb = EQResponse::bandDb (bell, f, rates);
        EXPECT_NEAR (EQResponse::summedDb (*p, f, false, Curve::mid), shelfDb, 1e-5f) << f;
        EXPECT_NEAR (EQResponse::summedDb (*p, f, false, Curve::side), shelfDb + bellDb, 1e-5f) << f;
        EXPECT_NEAR (EQResponse::summedDb (*p, f, false, Curve::left), shelfDb, 1e-5f) << f;
        // Without a curve argument the sum covers every band, whatever its channel mode.
        EXPECT_NEAR (EQResponse::summedDb (*p, f, false), shelfDb + bellDb, 1e-5f) << f;
    }
    // At 2000 Hz only the bell separates the side and mid curves, so the gap must equal the bell's
    // 4 dB there.
    EXPECT_NEAR (EQResponse::summedDb (*p, 2000.0f, false, Curve::side) -
                     EQResponse::summedDb (*p, 2000.0f, false, Curve::mid),
                 4.0f, 1e-4f);

    // The drawn channel paths are those sums, column by column.
    analyser.updateResponseCurve();
    const ExpectedPlot plot { static_cast<float> (width), static_cast<float> (height) };
    for (auto curve : { Curve::mid, Curve::side })
    {
        const auto points = pathPoints (analyser.channelPaths[static_cast<size_t> (curve)]);
        // One point per column plus the closing edge, e.g. 1028 points for a plot width of 1027.
        ASSERT_EQ (points.size(), static_cast<size_t> (plot.width()) + 1);
        for (size_t i = 0; i < points.size(); i += 50)
        {
            const float f = SpectrumAnalyzer::columnFrequency (static_cast<int> (i), plot.width());
            // Exact equality: the path must use the same frequency and dB-to-y mapping as this
            // expectation.
            EXPECT_EQ (points[i].y, plot.responseY (EQResponse::summedDb (*p, f, false, curve))) << i;
        }
    }
}

TEST_F (ChannelCurves, ModesInUseChooseTheCurves)
{
    struct Case
    {
        int shelfMode, bellMode;
        std::vector<bool> shown; // all, mid, side, left, right
    };
    // Modes 1 and 2 bring in mid and side curves, 3 and 4 bring in left and right, and mixing both
    // kinds shows all four.
    const Case cases[] = {
        { 0, 0, { false, false, false, false, false } }, // all Stereo: the one whole-EQ curve
        { 0, 1, { false, true, true, false, false } },   { 2, 0, { false, true, true, false, false } },
        { 0, 3, { false, false, false, true, true } },   { 4, 4, { false, false, false, true, true } },
        { 1, 3, { false, true, true, true, true } },
    };

    for (const auto& c : cases)
    {
        setMode (0, c.shelfMode);
        setMode (1, c.bellMode);
        EXPECT_EQ (shownCurves(), c.shown) << c.shelfMode << " " << c.bellMode;
        // The whole-EQ path is built in every case, whether or not channel curves are shown.
        EXPECT_FALSE (analyser.responsePath.isEmpty());
    }

    // A muted band does not split the picture.
    setMode (0, 0);
    setMode (1, 2);
    // Muting the only non-Stereo band leaves every band acting on all channels, so no channel
    // curve appears.
    setParam (*p, "mute1", 1.0f);
    EXPECT_EQ (shownCurves(), std::vector<bool> (5, false));
}

TEST_F (ChannelCurves, ChannelCurvesReplaceTheWholeCurveInTheirOwnColours)
{
    analyser.updateResponseCurve();
    auto image = paint (analyser);
    EXPECT_GT (pixelsLike (image, AnalyserColours::eqCorrection), 40);
    EXPECT_EQ (pixelsLike (image, AnalyserColours::eqSide), 0);

    setMode (1, 2);
    analyser.updateResponseCurve();
    image = paint (analyser);
    EXPECT_GT (pixelsLike (image, AnalyserColours::eqMid), 40);
    EXPECT_GT (pixelsLike (image, AnalyserColours::eqSide), 40);
    EXPECT_NE (AnalyserColours::eqMid, AnalyserColours::eqSide);

    setMode (1, 4);
    analyser.updateResponseCurve();
    image = paint (analyser);
    EXPECT_GT (pixelsLike (image, AnalyserColours::eqLeft), 40);
    EXPECT_GT (pixelsLike (image, AnalyserColours::eqRight), 40);
    // Moving the bell from mode 2 to mode 4 drops the side curve in favour of left and right.
    EXPECT_EQ (pixelsLike (image, AnalyserColours::eqSide), 0);
}
