// Loads arbitrary bytes as a match reference file, as "Load Ref..." and `kyrel-eq match
// --reference` do. A refused file changes nothing; an accepted one is a finite profile.
#include "FuzzSupport.h"
#include "MatchEQ.h"
#include "match/MatchProfile.h"
#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>

namespace
{
KyrelAudioProcessor* processor = nullptr;
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    kyrel_fuzz::initialiseJuce();
    processor = new KyrelAudioProcessor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const auto file = kyrel_fuzz::inputFile (data, size);

    MatchProfile profile;
    if (MatchProfile::readReferenceFile (file, profile).wasOk())
    {
        if (!profile.valid || !std::isfinite (profile.sampleRate) || !std::isfinite (profile.seconds))
            kyrel_fuzz::violated ("an accepted reference is not a finite profile");
        for (const auto db : profile.db)
            if (!std::isfinite (db))
                kyrel_fuzz::violated ("an accepted reference has a non-finite level");
    }

    juce::MemoryBlock before;
    processor->getStateInformation (before);
    if (processor->matchEQ.loadReferenceFile (file).failed())
    {
        juce::MemoryBlock after;
        processor->getStateInformation (after);
        if (after != before)
            kyrel_fuzz::violated ("a refused reference changed the processor");
    }
    return 0;
}
