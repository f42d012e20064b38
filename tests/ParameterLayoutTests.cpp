/*
 * Pins the processor's parameter list as a host sees it: count, order, IDs, display names, ranges,
 * skews, defaults and choice lists. It also checks how a skewed frequency and choice values map,
 * and what band reads give outside the slots. Indices 0 to 2 hold the global parameters, then 15
 * band parameters per slot fill 3 to 1502. The range parameters of all slots follow at 1503 to
 * 1602, and autoGain is last at 1603. The last test compares the command line's params output with
 * a committed file.
 */
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

namespace
{
// Selects which JUCE parameter class a row must have and which of its fields are checked.
enum class Kind
{
    boolean,
    floating,
    choice
};

struct ParamRow
{
    // The ID is base plus the zero-based slot; the name is displayBase, a space and slot + 1.
    const char* base;
    const char* displayBase;
    Kind kind;
    // Range fields are checked only for floating rows.
    float start, end, interval, skew;
    float defaultValue; // plain value; the index for choices, 0/1 for booleans
    const char* label;
    // Set only for choice rows, to be compared with the parameter's list.
    const juce::StringArray* choices;
};

// The band parameters as a host sees them, in registration order ("range" is registered last).
const std::vector<ParamRow>& bandRows()
{
    // Rows are in registration order within a slot, so a row's position is its offset from the
    // slot's first index, except for range.
    static const std::vector<ParamRow> rows {
        { "active", "Active", Kind::boolean, 0, 1, 1, 1, 0, "", nullptr },
        { "frequency", "Frequency", Kind::floating, 20, 20000, 0.1f, 0.25f, 1000, "Hz", nullptr },
        { "gain", "Gain", Kind::floating, -24, 24, 0.01f, 1, 0, "dB", nullptr },
        { "q", "Q", Kind::floating, 0.1f, 18, 0.001f, 0.4f, 0.707f, "", nullptr },
        { "filterType", "Filter type", Kind::choice, 0, 4, 1, 1, 0, "", &filterTypeNames() },
        { "filterSlope", "Filter slope", Kind::choice, 0, 3, 1, 1, 1, "", &filterSlopeNames() },
        { "channelMode", "Channel mode", Kind::choice, 0, 4, 1, 1, 0, "", &channelModeNames() },
        { "dynamicEnabled", "Dynamic", Kind::boolean, 0, 1, 1, 1, 0, "", nullptr },
        { "threshold", "Threshold", Kind::floating, -60, 0, 0.01f, 1, -24, "dB", nullptr },
        { "ratio", "Ratio", Kind::floating, 1, 20, 0.01f, 0.45f, 2, ":1", nullptr },
        { "attack", "Attack", Kind::floating, 0.1f, 200, 0.01f, 0.35f, 15, "ms", nullptr },
        { "release", "Release", Kind::floating, 5, 2000, 0.1f, 0.35f, 150, "ms", nullptr },
        { "knee", "Knee", Kind::floating, 0, 24, 0.01f, 1, 6, "dB", nullptr },
        { "solo", "Solo", Kind::boolean, 0, 1, 1, 1, 0, "", nullptr },
        { "mute", "Mute", Kind::boolean, 0, 1, 1, 1, 0, "", nullptr },
        { "range", "Range", Kind::floating, 0, 24, 0.01f, 1, 0, "dB", nullptr },
    };
    return rows;
}

// A failed ASSERT returns only from this helper, so the loop in the calling test goes on to the
// next parameter.
void expectParameterMatches (juce::AudioProcessorParameter* raw, const juce::String& id, const juce::String& name,
                             const ParamRow& row)
{
    SCOPED_TRACE (id.toStdString());
    auto* param = dynamic_cast<juce::RangedAudioParameter*> (raw);
    ASSERT_NE (param, nullptr);
    EXPECT_EQ (param->getParameterID(), id);
    // 100 is the maximum length asked for, enough for the whole name.
    EXPECT_EQ (param->getName (100), name);
    EXPECT_EQ (param->getVersionHint(), 1);
    EXPECT_EQ (param->getLabel(), juce::String (row.label));

    const auto& range = param->getNormalisableRange();

    switch (row.kind)
    {
        case Kind::boolean:
            EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (param), nullptr);
            // For a 0/1 boolean the normalised default equals the plain one.
            EXPECT_EQ (param->getDefaultValue(), row.defaultValue);
            break;

        case Kind::choice:
        {
            auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param);
            ASSERT_NE (choice, nullptr);
            EXPECT_EQ (choice->choices, *row.choices);
            // A fresh processor's current index is its default.
            EXPECT_EQ (choice->getIndex(), static_cast<int> (row.defaultValue));
            break;
        }

        case Kind::floating:
            EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (param), nullptr);
            EXPECT_FLOAT_EQ (range.start, row.start);
            EXPECT_FLOAT_EQ (range.end, row.end);
            EXPECT_FLOAT_EQ (range.interval, row.interval);
            EXPECT_FLOAT_EQ (range.skew, row.skew);
            EXPECT_FALSE (range.symmetricSkew);
            // The default is stored normalised, so it is converted back to plain before comparing.
            EXPECT_FLOAT_EQ (range.convertFrom0to1 (param->getDefaultValue()), row.defaultValue);
            break;
    }
}
} // namespace

TEST (ParameterLayout, HostOrderIdsNamesRangesAndDefaults)
{
    KyrelAudioProcessor p;
    const auto& params = p.getParameters();
    // 3 globals + 100 slots × 15 + 100 ranges + autoGain = 1604.
    ASSERT_EQ (params.size(), 1604);

    const ParamRow bypass { "bypass", "Bypass", Kind::boolean, 0, 1, 1, 1, 0, "", nullptr };
    const ParamRow output { "output", "Output", Kind::floating, -24, 24, 0.01f, 1, 0, "dB", nullptr };
    const ParamRow oversampling {
        "oversampling", "Oversampling", Kind::choice, 0, 3, 1, 1, 0, "", &oversamplingNames()
    };
    expectParameterMatches (params[0], "bypass", "Bypass", bypass);
    expectParameterMatches (params[1], "output", "Output", output);
    expectParameterMatches (params[2], "oversampling", "Oversampling", oversampling);

    // Added after every band parameter, so older sessions keep their indices.
    const ParamRow autoGain { "autoGain", "Auto Gain", Kind::boolean, 0, 1, 1, 1, 0, "", nullptr };
    expectParameterMatches (params[1603], "autoGain", "Auto Gain", autoGain);

    const auto& rows = bandRows();
    for (int slot = 0; slot < KyrelAudioProcessor::numBandSlots; ++slot)
    {
        for (size_t k = 0; k < rows.size(); ++k)
        {
            const auto& row = rows[k];
            const bool isRange = juce::String (row.base) == "range";
            // For example, slot 1's active is 3 + 15 + 0 = 18, slot 99's mute is 3 + 1485 + 14 =
            // 1502, and slot 0's range is 1503.
            const int index = isRange ? 1503 + slot : 3 + 15 * slot + static_cast<int> (k);
            expectParameterMatches (params[index], juce::String (row.base) + juce::String (slot),
                                    juce::String (row.displayBase) + " " + juce::String (slot + 1), row);
        }
    }
}

TEST (ParameterLayout, LandmarkIndicesAndDisplayNames)
{
    KyrelAudioProcessor p;
    const auto& params = p.getParameters();

    // The edges of each block: the globals, the band parameters, the range parameters and
    // autoGain.
    const std::pair<int, const char*> landmarks[] = { { 0, "bypass" },    { 3, "active0" },   { 18, "active1" },
                                                      { 1502, "mute99" }, { 1503, "range0" }, { 1602, "range99" },
                                                      { 1603, "autoGain" } };
    for (const auto& [index, id] : landmarks)
        EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (params[index])->getParameterID(), juce::String (id));

    const std::pair<const char*, const char*> names[] = { { "frequency12", "Frequency 13" },
                                                          { "q0", "Q 1" },
                                                          { "channelMode5", "Channel mode 6" },
                                                          { "gain7", "Gain 8" } };
    for (const auto& [id, name] : names)
        EXPECT_EQ (p.apvts.getParameter (id)->getName (100), juce::String (name));
}

TEST (ParameterLayout, SkewedFrequencyMapsHalfTravelTo1268Hz)
{
    KyrelAudioProcessor p;
    // JUCE's skew maps 0.5 to 20 + 19980 × 0.5^(1/0.25) = 20 + 19980 × 0.0625 = 1268.75 Hz.
    kyrel_test::setParam (p, "frequency0", p.apvts.getParameterRange ("frequency0").convertFrom0to1 (0.5f));
    EXPECT_NEAR (kyrel_test::plainValue (p, "frequency0"), 1268.75f, 0.1f);

    // Setting the normalised 0.5 directly, as a host would, gives the same value.
    p.apvts.getParameter ("frequency0")->setValueNotifyingHost (0.5f);
    EXPECT_NEAR (kyrel_test::plainValue (p, "frequency0"), 20.0f + 19980.0f * 0.0625f, 0.1f);
}

TEST (ParameterLayout, ChoiceIndicesAreTheStoredValues)
{
    KyrelAudioProcessor p;

    // The plain value of a choice is its index: 3 selects "Left" in the channel mode list.
    kyrel_test::setParam (p, "channelMode3", 3.0f);
    EXPECT_EQ (channelModeNames()[juce::roundToInt (kyrel_test::plainValue (p, "channelMode3"))], "Left");
    EXPECT_EQ (p.getBandParams (3).channelMode, ChannelMode::Left);

    kyrel_test::setParam (p, "filterType4", 3.0f);
    // Index 3 of the filter types is high pass, the same index the node tests use.
    EXPECT_EQ (p.getBandParams (4).type, FilterType::HighPass);
}

TEST (ParameterLayout, FreshProcessorHasNoActiveBandsAndDefaultBandParams)
{
    KyrelAudioProcessor p;
    EXPECT_TRUE (p.getActiveBandSlots().empty());
    // -1 stands for no selected band.
    EXPECT_EQ (p.selectedBand.load(), -1);

    for (int slot : { 0, 99 })
    {
        // The first and last slots are checked against the defaults in the rows table.
        const auto b = p.getBandParams (slot);
        EXPECT_FALSE (b.active);
        EXPECT_FLOAT_EQ (b.frequency, 1000.0f);
        EXPECT_FLOAT_EQ (b.gain, 0.0f);
        EXPECT_FLOAT_EQ (b.q, 0.707f);
        EXPECT_EQ (b.type, FilterType::Bell);
        EXPECT_EQ (b.slope, FilterSlope::Slope12);
        EXPECT_EQ (b.channelMode, ChannelMode::Stereo);
        EXPECT_FALSE (b.dynamicEnabled);
        EXPECT_FLOAT_EQ (b.threshold, -24.0f);
        EXPECT_FLOAT_EQ (b.ratio, 2.0f);
        EXPECT_FLOAT_EQ (b.attack, 15.0f);
        EXPECT_FLOAT_EQ (b.release, 150.0f);
        EXPECT_FLOAT_EQ (b.knee, 6.0f);
        EXPECT_FLOAT_EQ (b.range, 0.0f);
    }
}

TEST (ParameterLayout, BandParamsOutsideTheSlotsAreDefaults)
{
    KyrelAudioProcessor p;
    kyrel_test::setParam (p, "gain0", 6.0f);

    // Slots outside 0 to 99 give defaults, even with gain0 changed, so they do not fall back to a
    // real slot.
    for (int slot : { -1, 100, 1000 })
    {
        const auto b = p.getBandParams (slot);
        EXPECT_FALSE (b.active);
        EXPECT_FLOAT_EQ (b.gain, 0.0f);
        EXPECT_FLOAT_EQ (b.frequency, 1000.0f);
    }
}

// The host's parameter list as `kyrel-eq params` printed it before the band parameters were
// declared in one table: the first 1603 lines stay byte for byte the same; new parameters may
// only follow them.
TEST (ParameterLayout, ParamsCommandKeepsTheHostListByteForByte)
{
    // The committed list lives in the test data directory that the build passes in as
    // KYREL_TEST_DATA_DIR.
    const auto committed = juce::File (KYREL_TEST_DATA_DIR).getChildFile ("params.tsv");
    ASSERT_TRUE (committed.existsAsFile());

    juce::MemoryBlock expected;
    ASSERT_TRUE (committed.loadFileAsData (expected));
    const auto expectedText = expected.toString();
    // 1603 lines: the committed list ends before autoGain, so the current output may run past it.
    ASSERT_EQ (juce::StringArray::fromLines (expectedText.trimEnd()).size(), 1603);

    const auto run = kyrel_test::runCli ({ "params" }, juce::ChildProcess::wantStdOut);
    ASSERT_EQ (run.exitCode, 0);
    EXPECT_TRUE (run.output.startsWith (expectedText));
    // Repeats the prefix check as an equality over the same length.
    EXPECT_EQ (run.output.substring (0, expectedText.length()), expectedText);
}
