#pragma once

#include "BandFilters.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>

// Every per-band parameter is declared once, here: its ID base, display name, kind, range,
// default and unit. The host layout, the processor's raw value pointers, the band snapshots,
// the Apply Match snapshot and the band panel's attachments all derive from this table.

enum class ChannelMode : int
{
    Stereo = 0,
    Mid = 1,
    Side = 2,
    Left = 3,
    Right = 4
};

/** The per-band parameters in the order a host sees them within a slot. */
enum class BandParam : int
{
    active,
    frequency,
    gain,
    q,
    filterType,
    filterSlope,
    channelMode,
    dynamicEnabled,
    threshold,
    ratio,
    attack,
    release,
    knee,
    solo,
    mute,
    range
};

inline constexpr int numBandParams = 16;

// Choice lists shared by the parameter layout and the editor's combo boxes.
const juce::StringArray& filterTypeNames();
const juce::StringArray& filterSlopeNames();
const juce::StringArray& channelModeNames();

namespace BandParameters
{
enum class Kind
{
    toggle,
    number,
    choice
};

struct Spec
{
    BandParam param;
    const char* idBase;      // the ID is this followed by the slot, "gain7"
    const char* displayBase; // the name is this followed by the slot from 1, "Gain 8"
    Kind kind;
    float start, end, interval, skew; // a choice spans its indices, a toggle 0..1
    float defaultValue;               // plain value: the index for choices, 0 or 1 for toggles
    const char* unit;
    const juce::StringArray& (*choices)(); // choice lists only

    // Registered after every slot's other parameters: it arrived later, and hosts keep the
    // indices of sessions saved before it. States without it restore it at its default.
    bool registeredAfterSlots;
};

// clang-format off
inline constexpr std::array<Spec, numBandParams> table { {
    { BandParam::active,         "active",         "Active",       Kind::toggle, 0.0f,  1.0f,     1.0f,   1.0f,  0.0f,    "",   nullptr,          false },
    { BandParam::frequency,      "frequency",      "Frequency",    Kind::number, 20.0f, 20000.0f, 0.1f,   0.25f, 1000.0f, "Hz", nullptr,          false },
    { BandParam::gain,           "gain",           "Gain",         Kind::number, -24.0f, 24.0f,   0.01f,  1.0f,  0.0f,    "dB", nullptr,          false },
    { BandParam::q,              "q",              "Q",            Kind::number, 0.1f,  18.0f,    0.001f, 0.4f,  0.707f,  "",   nullptr,          false },
    { BandParam::filterType,     "filterType",     "Filter type",  Kind::choice, 0.0f,  4.0f,     1.0f,   1.0f,  0.0f,    "",   filterTypeNames,  false },
    { BandParam::filterSlope,    "filterSlope",    "Filter slope", Kind::choice, 0.0f,  3.0f,     1.0f,   1.0f,  1.0f,    "",   filterSlopeNames, false },
    { BandParam::channelMode,    "channelMode",    "Channel mode", Kind::choice, 0.0f,  4.0f,     1.0f,   1.0f,  0.0f,    "",   channelModeNames, false },
    { BandParam::dynamicEnabled, "dynamicEnabled", "Dynamic",      Kind::toggle, 0.0f,  1.0f,     1.0f,   1.0f,  0.0f,    "",   nullptr,          false },
    { BandParam::threshold,      "threshold",      "Threshold",    Kind::number, -60.0f, 0.0f,    0.01f,  1.0f,  -24.0f,  "dB", nullptr,          false },
    { BandParam::ratio,          "ratio",          "Ratio",        Kind::number, 1.0f,  20.0f,    0.01f,  0.45f, 2.0f,    ":1", nullptr,          false },
    { BandParam::attack,         "attack",         "Attack",       Kind::number, 0.1f,  200.0f,   0.01f,  0.35f, 15.0f,   "ms", nullptr,          false },
    { BandParam::release,        "release",        "Release",      Kind::number, 5.0f,  2000.0f,  0.1f,   0.35f, 150.0f,  "ms", nullptr,          false },
    { BandParam::knee,           "knee",           "Knee",         Kind::number, 0.0f,  24.0f,    0.01f,  1.0f,  6.0f,    "dB", nullptr,          false },
    { BandParam::solo,           "solo",           "Solo",         Kind::toggle, 0.0f,  1.0f,     1.0f,   1.0f,  0.0f,    "",   nullptr,          false },
    { BandParam::mute,           "mute",           "Mute",         Kind::toggle, 0.0f,  1.0f,     1.0f,   1.0f,  0.0f,    "",   nullptr,          false },
    { BandParam::range,          "range",          "Range",        Kind::number, 0.0f,  24.0f,    0.01f,  1.0f,  0.0f,    "dB", nullptr,          true  },
} };
// clang-format on

constexpr std::size_t indexOf (BandParam p) noexcept
{
    return static_cast<std::size_t> (p);
}

constexpr const Spec& spec (BandParam p) noexcept
{
    return table[indexOf (p)];
}

constexpr float defaultOf (BandParam p) noexcept
{
    return spec (p).defaultValue;
}

constexpr bool tableFollowsEnum() noexcept
{
    for (std::size_t i = 0; i < table.size(); ++i)
        if (indexOf (table[i].param) != i)
            return false;
    return true;
}
static_assert (tableFollowsEnum(), "the table lists the parameters in BandParam order");

/** The parameter's ID in `slot`: "gain7". */
juce::String id (BandParam, int slot);

/** The parameter's display name in `slot`, counted from 1: "Gain 8". */
juce::String name (BandParam, int slot);
} // namespace BandParameters

namespace EQBand
{
/** Plain snapshot of one band slot's parameters, for readers off the audio thread. */
struct Params
{
    bool active = BandParameters::defaultOf (BandParam::active) >= 0.5f;
    float frequency = BandParameters::defaultOf (BandParam::frequency);
    float gain = BandParameters::defaultOf (BandParam::gain);
    float q = BandParameters::defaultOf (BandParam::q);
    FilterType type = static_cast<FilterType> (static_cast<int> (BandParameters::defaultOf (BandParam::filterType)));
    FilterSlope slope =
        static_cast<FilterSlope> (static_cast<int> (BandParameters::defaultOf (BandParam::filterSlope)));
    ChannelMode channelMode =
        static_cast<ChannelMode> (static_cast<int> (BandParameters::defaultOf (BandParam::channelMode)));
    bool dynamicEnabled = BandParameters::defaultOf (BandParam::dynamicEnabled) >= 0.5f;
    float threshold = BandParameters::defaultOf (BandParam::threshold);
    float ratio = BandParameters::defaultOf (BandParam::ratio);
    float attack = BandParameters::defaultOf (BandParam::attack);
    float release = BandParameters::defaultOf (BandParam::release);
    float knee = BandParameters::defaultOf (BandParam::knee);
    float range = BandParameters::defaultOf (BandParam::range);
};
} // namespace EQBand
