#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// A learned long-term spectrum: 128 log-spaced levels from 20 Hz to 20 kHz and, for a target, the
// statistics of how each of 48 bands comes and goes. Also its XML form, shared by the plug-in
// state and the reference files.
struct MatchProfile
{
    static constexpr int numPoints = 128;
    static constexpr int numTemporalBands = 48;

    /** Reference files larger than this are refused unread. */
    static constexpr juce::int64 maxReferenceFileBytes = 131072;

    struct TemporalStats
    {
        double m[numTemporalBands] = {};
        double r[numTemporalBands] = {};
        double n[numTemporalBands] = {};
        double sampleRate = 0.0;
        double seconds = 0.0;
        bool valid = false;
    };

    double db[numPoints] = {};
    double sampleRate = 0.0;
    double seconds = 0.0;
    bool valid = false;
    TemporalStats temporal;

    /** Frequency of profile point j: 20 x 1000^(j/127) Hz. */
    static double pointFrequency (int j) noexcept;

    /** Centre frequency of temporal band k: 20 x 1000^(k/47) Hz. */
    static double bandFrequency (int k) noexcept;

    /** The XML form of a profile; an empty profile gives the bare element. */
    std::unique_ptr<juce::XmlElement> toXml (const char* tagName) const;

    /** Reads a profile element, validating every field; null or invalid data gives an empty
        profile, bad temporal data a valid profile without temporal statistics. */
    static MatchProfile fromXml (const juce::XmlElement* element);

    /** Writes this profile as a reference file: into a temporary file beside it, renamed over
        the destination only once complete, so a failed write leaves any old file untouched. */
    juce::Result writeReferenceFile (const juce::File& file) const;

    /** Reads and validates a reference file; on success `result` holds a valid profile,
        otherwise it is empty and the error is the text to show the user. */
    static juce::Result readReferenceFile (const juce::File& file, MatchProfile& result);

    /** The first child of `parent` with the given tag (ignoring case), or null. */
    static juce::XmlElement* firstChildIgnoringCase (const juce::XmlElement* parent, juce::StringRef tag) noexcept;
};
