#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <memory>

// Reading audio files a user hands over (the command line's inputs). Everything in a file is
// untrusted: the header is checked before anything is allocated for it, only the format and the
// audio are read (never metadata chunks), and every loop over the file stops when it makes no
// progress, so a hostile file is refused instead of crashing, hanging or filling the memory.
namespace kyrel
{
/** The sample rates and channel counts a file may claim. */
constexpr double minFileSampleRate = 8000.0, maxFileSampleRate = 768000.0;
constexpr int maxFileChannels = 64;

/** A WAV (RIFF or RF64), AIFF/AIFF-C or FLAC file read from start to end, block by block. */
class AudioFileReader
{
public:
    virtual ~AudioFileReader() = default;

    /** Opens a file, recognised by its content. Returns nullptr with a one-line error
        ("cannot read 'path': reason") for anything that is not a readable file of these
        formats with 1 to maxFileChannels channels, a usable sample depth and a rate from
        minFileSampleRate to maxFileSampleRate, or whose header claims more audio than the file
        holds (except a WAV written as a stream, its size left at 0xFFFFFFFF, which is read as
        far as the file goes). */
    static std::unique_ptr<AudioFileReader> open (const juce::File& file, juce::String& error);

    int getNumChannels() const noexcept { return numChannels; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** The number of frames the header promises; -1 for a FLAC stream that does not say. */
    juce::int64 getLength() const noexcept { return length; }

    /** Reads the next numFrames frames into the first numFrames samples of dest, which has
        getNumChannels() channels. Returns the number read, fewer than asked only at the end; on
        damaged audio returns -1 and sets error. */
    virtual int read (juce::AudioBuffer<float>& dest, int numFrames, juce::String& error) = 0;

    /** Skips up to numFrames frames; false with error on damage. */
    virtual bool skip (juce::int64 numFrames, juce::String& error);

protected:
    AudioFileReader (const juce::File& source, int channels, double rate, juce::int64 frames)
        : file (source)
        , numChannels (channels)
        , sampleRate (rate)
        , length (frames)
    {
    }

    juce::String describe (const juce::String& reason) const;

    juce::File file;
    int numChannels;
    double sampleRate;
    juce::int64 length;
};
} // namespace kyrel
