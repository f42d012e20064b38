#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// One JUCE initialiser for the whole binary: the parameter tree and the editors need a
// MessageManager, which works without an X display.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInit;
    return RUN_ALL_TESTS();
}
