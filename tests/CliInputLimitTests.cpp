// What the command line reads from outside: audio headers are not believed beyond what the
// file holds, and state files are bounded.
#include "CliSupport.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cstring>

using kyrel_test::TempDir;

namespace
{
// Passed as both the RIFF and the data size by the streamed test; it is nonzero, so wav() writes
// it as given instead of putting in the honest sizes.
constexpr juce::uint32 streamedSize = 0xFFFFFFFF; // what a WAV written as a stream says

/** A plain PCM WAV with the given size fields (honest ones when 0) and payload. */
juce::MemoryBlock wav (int channels, int bits, const juce::MemoryBlock& payload, juce::uint32 dataSize = 0,
                       juce::uint32 riffSize = 0)
{
    // Bytes per frame: 2 channels of 24 bits give 6, so the byte-rate field below becomes 48000 ×
    // 6 = 288000.
    const auto blockAlign = channels * bits / 8;
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // Zero means honest: 36 covers "WAVE" (4), the fmt chunk with its header (8 + 16) and the data
    // chunk header (8). So a caller cannot ask for a literal zero size.
    out.writeInt (static_cast<int> (riffSize != 0 ? riffSize : 36 + payload.getSize()));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (static_cast<short> (channels));
    out.writeInt (48000);
    out.writeInt (48000 * blockAlign);
    out.writeShort (static_cast<short> (blockAlign));
    out.writeShort (static_cast<short> (bits));
    out.write ("data", 4);
    // Also honest when zero. A larger value, such as 0x04000000 over 1000 bytes of 8-bit mono,
    // makes the header claim frames the file does not hold.
    out.writeInt (static_cast<int> (dataSize != 0 ? dataSize : payload.getSize()));
    out << payload;
    return out.getMemoryBlock();
}

// Seeded, so the same seed gives the same bytes; the honest and lying 8-bit WAVs both use seed 1
// and so carry the same audio.
juce::MemoryBlock randomBytes (size_t size, int seed)
{
    juce::Random random (seed);
    juce::MemoryBlock block (size);
    for (size_t i = 0; i < size; ++i)
        block[i] = static_cast<char> (random.nextInt (256));
    return block;
}

/** A mono 16-bit file of 1000 noise samples written by JUCE's writer for the format. */
juce::MemoryBlock encoded (juce::AudioFormat& format)
{
    juce::AudioBuffer<float> noise (1, 1000);
    juce::Random random (3);
    for (int i = 0; i < noise.getNumSamples(); ++i)
        noise.setSample (0, i, random.nextFloat() - 0.5f);

    // The inner scope destroys the writer before the block is returned, so the format has finished
    // writing into it first.
    juce::MemoryBlock bytes;
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::MemoryOutputStream (bytes, false), 48000.0, 1, 16, {}, 0));
        // EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
        // that return void.
        EXPECT_NE (writer, nullptr);
        EXPECT_TRUE (writer->writeFromAudioSampleBuffer (noise, 0, noise.getNumSamples()));
    }
    return bytes;
}

// Byte offset of the first match of tag. When the tag is absent the expectation fails and the
// offset equals the block size.
size_t offsetOf (const juce::MemoryBlock& bytes, const char* tag)
{
    const auto* begin = static_cast<const char*> (bytes.getData());
    const auto* end = begin + bytes.getSize();
    const auto* found = std::search (begin, end, tag, tag + std::strlen (tag));
    EXPECT_NE (found, end) << tag;
    return static_cast<size_t> (found - begin);
}

// Most significant byte first; for example, 0x04000000 is written as 04 00 00 00.
void putBigEndian (juce::MemoryBlock& bytes, size_t offset, juce::uint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + static_cast<size_t> (i)] = static_cast<char> (value >> (24 - 8 * i));
}

/** An AIFF whose COMM and SSND chunks both claim `frames` sample frames. */
juce::MemoryBlock aiffClaiming (juce::MemoryBlock bytes, juce::uint32 frames)
{
    // The COMM frame count follows the 4-byte id, the 4-byte size and the 2-byte channel count.
    // The SSND size is the data bytes (frames × 2 for 16-bit mono) plus 8 for its offset and
    // block-size fields.
    putBigEndian (bytes, offsetOf (bytes, "COMM") + 10, frames);
    putBigEndian (bytes, offsetOf (bytes, "SSND") + 4, frames * 2 + 8);
    return bytes;
}

/** A FLAC whose STREAMINFO claims `frames` samples (a 36-bit field from byte 21, low nibble). */
juce::MemoryBlock flacClaiming (juce::MemoryBlock bytes, juce::uint32 frames)
{
    // The fixed offsets below hold only when the stream marker opens the file.
    EXPECT_EQ (offsetOf (bytes, "fLaC"), 0u);
    // After "fLaC" and the 4-byte block header, the 36-bit total begins in the low nibble of byte
    // 21 and runs through byte 25. Clearing that nibble makes the 32 bits written next the whole
    // count.
    bytes[21] = static_cast<char> (bytes[21] & 0xF0);
    putBigEndian (bytes, 22, frames);
    return bytes;
}

juce::MemoryBlock stateOf (KyrelAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}
} // namespace

//==============================================================================
TEST (CliAudioHeaders, SampleCountsBeyondTheFileAreRefused)
{
    TempDir tmp;
    juce::WavAudioFormat wavFormat;
    juce::AiffAudioFormat aiffFormat;
    juce::FlacAudioFormat flacFormat;
    const auto aiff = encoded (aiffFormat);
    const auto flac = encoded (flacFormat);
    constexpr juce::uint32 huge = 0x04000000; // 64 Mi samples: 256 MB per channel once read

    struct Case
    {
        const char* name;
        const char* fileName;
        juce::MemoryBlock honest, lying;
        juce::String complaint;
    };

    // In the cut-short case the honest file holds 3992 / 4 = 998 stereo frames. The lying one
    // declares 4000 bytes (1000 frames) but holds 3990, which is 997 whole frames plus 2 bytes
    // that make no frame.
    const Case cases[] = {
        { "8-bit WAV", "a.wav", wav (1, 8, randomBytes (1000, 1)), wav (1, 8, randomBytes (1000, 1), huge),
          "its header claims 67108864 samples per channel, but the file holds only 1000" },
        { "16-bit stereo WAV cut short", "b.wav", wav (2, 16, randomBytes (3992, 2)),
          wav (2, 16, randomBytes (3990, 2), 4000),
          "its header claims 1000 samples per channel, but the file holds only 997" },
        { "AIFF", "c.aiff", aiff, aiffClaiming (aiff, huge),
          "its header claims 67108864 samples per channel, but the file holds only 1000" },
        { "FLAC", "d.flac", flac, flacClaiming (flac, huge),
          "its header claims 67108864 samples per channel, more than a file of " + juce::String (flac.getSize()) +
              " bytes can hold" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = tmp / c.fileName;
        kyrel::cli::AudioData audio;

        ASSERT_TRUE (file.replaceWithData (c.honest.getData(), c.honest.getSize()));
        const auto error = kyrel::cli::readAudioFile (file, audio);
        EXPECT_EQ (error, "");
        // 997 is the smallest honest count here: case b holds 998 frames and the others hold 1000.
        EXPECT_GE (audio.samples.getNumSamples(), 997);

        ASSERT_TRUE (file.replaceWithData (c.lying.getData(), c.lying.getSize()));
        // The whole message is compared, not just a fragment, so the path and both counts must
        // match exactly.
        EXPECT_EQ (kyrel::cli::readAudioFile (file, audio),
                   "cannot read '" + file.getFullPathName() + "': " + c.complaint);
    }

    // The command says so in one line and writes nothing.
    const auto lie = wav (1, 8, randomBytes (1000, 1), huge);
    ASSERT_TRUE ((tmp / "lie.wav").replaceWithData (lie.getData(), lie.getSize()));
    const auto run =
        kyrel_test::runCli ({ "render", (tmp / "lie.wav").getFullPathName(), (tmp / "out.wav").getFullPathName() },
                            juce::ChildProcess::wantStdErr);
    EXPECT_EQ (run.exitCode, 1);
    // Trimmed and split into lines: the refusal must be a single line of output.
    EXPECT_EQ (juce::StringArray::fromLines (run.output.trim()).size(), 1) << run.output;
    EXPECT_TRUE (run.output.contains ("claims 67108864 samples")) << run.output;
    EXPECT_FALSE ((tmp / "out.wav").exists());
}

// A recorder writing to a pipe cannot go back to fill in the sizes and leaves 0xFFFFFFFF: such a
// file is read as far as it goes, the same as with honest sizes.
TEST (CliAudioHeaders, StreamedWavIsReadAsFarAsTheFileGoes)
{
    TempDir tmp;
    struct Case
    {
        int channels, bits, trailingBytes;
    };

    for (const auto& c : { Case { 1, 8, 0 }, Case { 2, 24, 4 } })
    {
        SCOPED_TRACE (juce::String (c.channels) + " channel(s), " + juce::String (c.bits) + " bits");
        // One byte per frame for 8-bit mono and six for 24-bit stereo; each payload holds 1000
        // frames.
        const auto frameBytes = static_cast<size_t> (c.channels * c.bits / 8);
        const auto payload = randomBytes (1000 * frameBytes, c.bits);
        // The 4 trailing bytes are fewer than one 6-byte frame, so reading as far as the file goes
        // must still give exactly 1000 frames.
        auto withTail = payload;
        withTail.append (randomBytes (static_cast<size_t> (c.trailingBytes), 9).getData(),
                         static_cast<size_t> (c.trailingBytes));

        const auto honest = wav (c.channels, c.bits, payload);
        // Both size fields hold 0xFFFFFFFF, and the trailing bytes come after the audio.
        const auto streamed = wav (c.channels, c.bits, withTail, streamedSize, streamedSize);
        ASSERT_TRUE ((tmp / "honest.wav").replaceWithData (honest.getData(), honest.getSize()));
        ASSERT_TRUE ((tmp / "streamed.wav").replaceWithData (streamed.getData(), streamed.getSize()));

        kyrel::cli::AudioData expected, read;
        ASSERT_EQ (kyrel::cli::readAudioFile (tmp / "honest.wav", expected), "");
        ASSERT_EQ (kyrel::cli::readAudioFile (tmp / "streamed.wav", read), "");
        ASSERT_EQ (read.samples.getNumChannels(), c.channels);
        ASSERT_EQ (read.samples.getNumSamples(), 1000);
        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_EQ (std::memcmp (read.samples.getReadPointer (ch), expected.samples.getReadPointer (ch),
                                    1000 * sizeof (float)),
                       0);
    }
}

//==============================================================================
TEST (CliStateFiles, OnlyRegularFilesUpToTheLimitAreRead)
{
    TempDir tmp;
    juce::MemoryBlock state;
    {
        KyrelAudioProcessor p;
        p.addBand (440.0f);
        state = stateOf (p);
    }

    // Bytes after the declared text are ignored, so padding keeps the state valid.
    juce::MemoryBlock padded (state);
    // Growing the block with true zero-fills it, so limit.state is exactly maxStateFileBytes long
    // and over.state one byte longer.
    padded.setSize (kyrel::cli::maxStateFileBytes, true);
    ASSERT_TRUE ((tmp / "limit.state").replaceWithData (padded.getData(), padded.getSize()));
    padded.setSize (kyrel::cli::maxStateFileBytes + 1, true);
    ASSERT_TRUE ((tmp / "over.state").replaceWithData (padded.getData(), padded.getSize()));

    KyrelAudioProcessor loaded;
    EXPECT_EQ (kyrel::cli::loadStateFile (loaded, tmp / "limit.state"), "");
    // addBand took slot 0, so a good load shows exactly that one active slot.
    EXPECT_EQ (loaded.getActiveBandSlots(), std::vector<int> { 0 });

    // /dev/zero is a character device whose reads never reach an end; it must be refused as not a
    // regular file.
    const std::pair<juce::File, juce::String> refused[] = {
        { tmp / "over.state",
          "cannot read state '" + (tmp / "over.state").getFullPathName() + "': the file is larger than 16 MB" },
        { juce::File ("/dev/zero"), "cannot read state '/dev/zero': not a regular file" },
    };

    for (const auto& [file, message] : refused)
    {
        // A fresh processor for each refusal; finding no active bands afterwards shows that a
        // refused load changed nothing.
        KyrelAudioProcessor untouched;
        EXPECT_EQ (kyrel::cli::loadStateFile (untouched, file), message);
        EXPECT_TRUE (untouched.getActiveBandSlots().empty());
    }
}
