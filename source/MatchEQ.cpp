#include "MatchEQ.h"

#include <cmath>

double MatchEQ::pointFrequency (int j) noexcept
{
    return 20.0 * std::pow (1000.0, j / 127.0);
}

double MatchEQ::bandFrequency (int k) noexcept
{
    return 20.0 * std::pow (1000.0, k / 47.0);
}

MatchEQ::MatchEQ()
    : juce::Thread ("Match EQ analysis")
{
}

MatchEQ::~MatchEQ() = default;

void MatchEQ::startCapture (Capture) {}

void MatchEQ::finishLocked() {}

MatchEQ::Fit MatchEQ::fitProfiles (const Profile&, const Profile&, Settings, double)
{
    return { {}, "Not implemented yet." };
}

void MatchEQ::setCaptureSampleRate (double) noexcept {}

void MatchEQ::pushCaptureAudio (const float* const*, int, int) noexcept {}

void MatchEQ::run() {}
