// Reads an audio file as the command line does: the header checks of AudioFileReader::open,
// then block after block to the end.
#include "FuzzSupport.h"
#include "io/AudioFileReader.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    juce::String error;
    const auto reader = kyrel::AudioFileReader::open (kyrel_fuzz::inputFile (data, size), error);
    if (reader == nullptr)
    {
        if (error.isEmpty())
            kyrel_fuzz::violated ("a refused file without a reason");
        return 0;
    }

    const auto channels = reader->getNumChannels();
    const auto rate = reader->getSampleRate();
    if (channels < 1 || channels > kyrel::maxFileChannels || !(rate >= kyrel::minFileSampleRate) ||
        !(rate <= kyrel::maxFileSampleRate))
        kyrel_fuzz::violated ("a header out of range was accepted");

    // To the end, as render does; an input that decodes to more than a few million frames (a
    // legitimately compact FLAC of silence) is left after that many, to keep each run short.
    constexpr int blockSize = 4096;
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::int64 total = 0;
    while (total < (juce::int64 { 1 } << 22))
    {
        const auto n = reader->read (block, blockSize, error);
        if (n < 0)
        {
            if (error.isEmpty())
                kyrel_fuzz::violated ("a read error without a reason");
            break;
        }
        if (n > blockSize)
            kyrel_fuzz::violated ("more frames than asked for");
        if (n == 0)
            break;
        total += n;
    }

    if (reader->getLength() >= 0 && total > reader->getLength())
        kyrel_fuzz::violated ("more audio than the header promised");
    return 0;
}
