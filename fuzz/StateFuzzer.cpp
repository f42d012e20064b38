// Hands arbitrary bytes to setStateInformation, as a host restoring a session does. A refused
// blob changes nothing; an accepted one leaves every parameter in its range.
#include "FuzzSupport.h"
#include "PluginProcessor.h"
#include "SafeXml.h"

#include <juce_events/juce_events.h>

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
    if (size > static_cast<size_t> (std::numeric_limits<int>::max()))
        return 0;

    juce::MemoryBlock before;
    processor->getStateInformation (before);

    processor->setStateInformation (data, static_cast<int> (size));

    auto xml = SafeXml::fromBinary (data, static_cast<int> (size));
    const bool refused =
        xml == nullptr || !xml->getTagName().equalsIgnoreCase (processor->apvts.state.getType().toString());
    if (refused)
    {
        juce::MemoryBlock after;
        processor->getStateInformation (after);
        if (after != before)
            kyrel_fuzz::violated ("a refused state changed the processor");
    }

    for (auto* parameter : processor->getParameters())
    {
        const auto value = parameter->getValue();
        if (!(value >= 0.0f && value <= 1.0f))
            kyrel_fuzz::violated ("a parameter left its range");
    }
    return 0;
}
