#pragma once

#include "BandFilters.h"
#include "BandParameters.h"

enum class ChannelMode : int
{
    Stereo = 0,
    Mid = 1,
    Side = 2,
    Left = 3,
    Right = 4
};

namespace EQBand
{
/** Plain snapshot of one band slot's parameters; the defaults are the parameters' own. */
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
