#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The host's message thread is this one, as in a DAW.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInit;
    return RUN_ALL_TESTS();
}
