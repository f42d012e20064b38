#pragma once

namespace EQBand
{
/** Plain snapshot of one band slot's parameters. */
struct Params
{
    bool active = false;
    float frequency = 1000.0f;
    float gain = 0.0f;
    float q = 0.707f;
    int type = 0;
    int slope = 1;
    int channelMode = 0;
    bool dynamicEnabled = false;
    float threshold = -24.0f;
    float ratio = 2.0f;
    float attack = 15.0f;
    float release = 150.0f;
    float knee = 6.0f;
    float range = 0.0f;
};
} // namespace EQBand
