/*
 * Holds the shared choice lists and builds each slot's parameter ID and display name from the
 * table's bases.
 */
#include "BandParameters.h"

const juce::StringArray& filterTypeNames()
{
    // The order follows FilterType's values, so a choice index casts straight to the enum.
    static const juce::StringArray names { "Bell", "Low Shelf", "High Shelf", "High Pass", "Low Pass" };
    return names;
}

const juce::StringArray& filterSlopeNames()
{
    static const juce::StringArray names { "6 dB/oct", "12 dB/oct", "18 dB/oct", "24 dB/oct" };
    return names;
}

const juce::StringArray& channelModeNames()
{
    static const juce::StringArray names { "Stereo", "Mid", "Side", "Left", "Right" };
    return names;
}

juce::String BandParameters::id (BandParam p, int slot)
{
    // Gain in slot 7 gives "gain7"; the name below counts from 1.
    return juce::String (spec (p).idBase) + juce::String (slot);
}

juce::String BandParameters::name (BandParam p, int slot)
{
    return juce::String (spec (p).displayBase) + " " + juce::String (slot + 1);
}
