/*
 * Opens WAV, AIFF and FLAC files behind one AudioFileReader interface, chosen in open by the first
 * 12 bytes. For WAV and AIFF the chunks are scanned here, the format fields and claimed sizes are
 * checked against the file, and a minimal header holding only the format chunk and the audio size
 * is spliced in front of the file's audio range, so JUCE's readers see nothing unchecked;
 * PcmFileReader then reads through that reader at its own position. FLAC goes to libFLAC, which
 * decodes one frame at a time into per-channel float buffers that read hands out across calls. The
 * base skip reads and throws away.
 */
#include "io/AudioFileReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace kyrel
{
namespace
{
// Scanning for the format and audio chunks gives up after this many chunks: real files have a
// handful, and a file made of millions of empty chunks would otherwise take minutes.
constexpr int maxChunksScanned = 4096;

// A FLAC frame holds at most 65535 samples per channel and takes at least 12 bytes, even for a
// constant signal, so no FLAC file decodes to more than about 5500 frames per byte.
constexpr juce::int64 maxFlacFramesPerByte = 8192;

// The largest audio chunk an AIFF can describe to JUCE's reader (it reads sizes as signed).
constexpr juce::int64 maxAiffDataBytes = 0x7FFFFF00;

// Assembles four bytes with p[0] as the lowest; bytes 0x44, 0xAC, 0, 0 give 44100.
juce::uint32 littleEndian32 (const juce::uint8* p)
{
    return static_cast<juce::uint32> (p[0]) | static_cast<juce::uint32> (p[1]) << 8 |
           static_cast<juce::uint32> (p[2]) << 16 | static_cast<juce::uint32> (p[3]) << 24;
}

juce::uint16 littleEndian16 (const juce::uint8* p)
{
    // The shift is done in int and narrowed, so bytes 0x01, 0x02 give 0x0201.
    return static_cast<juce::uint16> (p[0] | p[1] << 8);
}

juce::uint32 bigEndian32 (const juce::uint8* p)
{
    // The big-endian counterpart, used for AIFF fields: bytes 0, 0, 0xAC, 0x44 give 44100.
    return static_cast<juce::uint32> (p[0]) << 24 | static_cast<juce::uint32> (p[1]) << 16 |
           static_cast<juce::uint32> (p[2]) << 8 | static_cast<juce::uint32> (p[3]);
}

juce::uint16 bigEndian16 (const juce::uint8* p)
{
    return static_cast<juce::uint16> (p[0] << 8 | p[1]);
}

// A short read counts as failure, so a chunk cut off by the end of the file is reported rather
// than read half-filled.
bool readExactly (juce::InputStream& in, juce::int64 position, void* dest, int numBytes)
{
    return in.setPosition (position) && in.read (dest, numBytes) == numBytes;
}

/** Presents a header made here followed by a range of another stream, so that JUCE's readers
    see a file with nothing but the format and the audio in it. */
class SplicedInputStream final : public juce::InputStream
{
public:
    // Takes ownership of the source stream; positions below the header's size come from the
    // header, and position p beyond it comes from the source at sourceStart + (p - header size).
    SplicedInputStream (juce::MemoryBlock headerBytes, std::unique_ptr<juce::InputStream> sourceStream,
                        juce::int64 sourceStart, juce::int64 sourceLength)
        : header (std::move (headerBytes))
        , source (std::move (sourceStream))
        , start (sourceStart)
        , length (sourceLength)
    {
    }

    juce::int64 getTotalLength() override { return static_cast<juce::int64> (header.getSize()) + length; }
    bool isExhausted() override { return position >= getTotalLength(); }
    juce::int64 getPosition() override { return position; }

    // Clamps into the spliced range and reports false for an out-of-range request, while still
    // moving to the clamped position: with a 44-byte header and 1000 audio bytes, setPosition
    // (2000) leaves the position at 1044 and returns false.
    bool setPosition (juce::int64 newPosition) override
    {
        position = std::clamp<juce::int64> (newPosition, 0, getTotalLength());
        return position == newPosition;
    }

    // One call can cross from header into audio: with a 44-byte header, position 40 and numBytes
    // 10, four bytes come from the header and six from the source at sourceStart.
    int read (void* dest, int numBytes) override
    {
        auto* out = static_cast<char*> (dest);
        int done = 0;
        const auto headerSize = static_cast<juce::int64> (header.getSize());

        if (position < headerSize && numBytes > 0)
        {
            const auto n = static_cast<int> (std::min<juce::int64> (numBytes, headerSize - position));
            std::memcpy (out, static_cast<const char*> (header.getData()) + position, static_cast<size_t> (n));
            position += n;
            done += n;
        }

        // Bounded by the total length, so bytes after the audio range, such as trailing chunks,
        // are never handed to the reader.
        const auto wanted = static_cast<int> (std::min<juce::int64> (numBytes - done, getTotalLength() - position));
        // When the source cannot seek, only the header bytes already copied are returned.
        if (wanted > 0 && source->setPosition (start + position - headerSize))
        {
            const auto n = source->read (out + done, wanted);
            // A zero or negative result from the source leaves the position as it was, and the
            // bytes done so far are returned.
            if (n > 0)
            {
                position += n;
                done += n;
            }
        }

        return done;
    }

private:
    juce::MemoryBlock header;
    std::unique_ptr<juce::InputStream> source;
    juce::int64 start, length, position = 0;
};

/** What the chunk scan found: the format fields, checked, and where the audio is. */
struct Layout
{
    // Built by scanWav or scanAiff and moved into the spliced stream, which makes it the start of
    // what JUCE reads.
    juce::MemoryBlock header; // the header for JUCE's reader, format chunk included
    int numChannels = 0;
    // dataStart is the file offset of the first audio byte; bytesPerFrame is channels times bits
    // over 8, so 2 channels of 24 bits give 6.
    juce::int64 dataStart = 0, numFrames = 0, bytesPerFrame = 0;
};

juce::String hertz (double rate)
{
    // The 1e15 bound keeps the int64 cast in range; 44100.0 prints as "44100 Hz", 22050.5 as
    // "22050.500 Hz".
    const bool whole = rate == std::floor (rate) && std::abs (rate) < 1.0e15;
    return (whole ? juce::String (static_cast<juce::int64> (rate)) : juce::String (rate, 3)) + " Hz";
}

// Returns an empty string when the format is accepted, else the reason; callers test isNotEmpty.
juce::String checkFormat (int numChannels, int bits, bool isFloat, double rate)
{
    if (numChannels < 1 || numChannels > maxFileChannels)
        return "it claims " + juce::String (numChannels) + " channels (1 to " + juce::String (maxFileChannels) +
               " are read)";
    // The depths JUCE's WAV and AIFF readers decode (64-bit float they would leave unread).
    const bool bitsOk = isFloat ? bits == 32 : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    if (!bitsOk)
        return "it claims " + juce::String (bits) + "-bit " + (isFloat ? "floating-point" : "integer") +
               " samples, which are not supported";
    // Written as a negation so that a NaN rate, for which both comparisons are false, is refused
    // too.
    if (!(rate >= minFileSampleRate && rate <= maxFileSampleRate))
        return "it claims a sample rate of " + hertz (rate) + " (" + hertz (minFileSampleRate) + " to " +
               hertz (maxFileSampleRate) + " are read)";
    return {};
}

juce::String claimError (juce::int64 claimed, juce::int64 held)
{
    return "its header claims " + juce::String (claimed) + " samples per channel, but the file holds only " +
           juce::String (held);
}

void writeLittle32 (juce::MemoryOutputStream& out, juce::uint32 v)
{
    // Reinterprets the unsigned value as int so that sizes such as 0xFFFFFFFF keep their bit
    // pattern; JUCE's writeInt writes little-endian, as RIFF needs.
    out.writeInt (static_cast<int> (v));
}

/** Scans a RIFF or RF64 WAV for its "fmt " and "data" chunks. */
juce::String scanWav (juce::InputStream& in, bool rf64, Layout& layout)
{
    const auto fileSize = in.getTotalLength();
    juce::uint8 fmt[40] = {};
    int fmtSize = 0;
    juce::int64 dataStart = -1, ds64DataSize = -1;
    juce::uint32 dataSizeField = 0;
    // Skips the 12-byte RIFF header: the tag, the RIFF size and "WAVE".
    juce::int64 pos = 12;

    // Runs while a whole 8-byte chunk header still fits in the file.
    for (int chunks = 0; pos + 8 <= fileSize; ++chunks)
    {
        if (chunks >= maxChunksScanned)
            return "too many chunks before the audio";

        juce::uint8 head[8];
        if (!readExactly (in, pos, head, 8))
            break;
        const auto size = littleEndian32 (head + 4);
        const auto body = pos + 8;

        // Only an RF64 file's ds64 chunk of at least 28 bytes counts; bytes 8 to 15 of its body
        // are the 64-bit audio size, low half first.
        if (std::memcmp (head, "ds64", 4) == 0 && rf64 && size >= 28)
        {
            juce::uint8 ds64[16];
            if (!readExactly (in, body, ds64, 16))
                return "its RF64 size chunk is cut short";
            ds64DataSize = static_cast<juce::int64> (static_cast<juce::uint64> (littleEndian32 (ds64 + 8)) |
                                                     static_cast<juce::uint64> (littleEndian32 (ds64 + 12)) << 32);
        }
        else if (std::memcmp (head, "fmt ", 4) == 0 && fmtSize == 0)
        {
            if (size < 16)
                return "its format chunk is too short";
            // Capped at 40 bytes, the size of the extensible layout; anything longer in the chunk
            // is ignored.
            fmtSize = static_cast<int> (std::min<juce::uint32> (size, 40));
            if (!readExactly (in, body, fmt, fmtSize))
                return "its format chunk is cut short";
        }
        else if (std::memcmp (head, "data", 4) == 0 && dataStart < 0)
        {
            dataStart = body;
            dataSizeField = size;
            // Stops at the audio only when the format is already known; a format chunk placed
            // after the audio is still searched for by skipping the audio chunk's size.
            if (fmtSize > 0)
                break;
        }

        // Every step moves forward by at least the 8 bytes of a chunk header.
        pos = body + static_cast<juce::int64> (size) + (size & 1);
    }

    if (fmtSize == 0 || dataStart < 0)
        return "it has no format or no audio chunk";

    // Offsets of the format chunk: the encoding tag at 0, channels at 2, sample rate at 4 and bits
    // per sample at 14.
    const auto tag = littleEndian16 (fmt);
    const int numChannels = littleEndian16 (fmt + 2);
    const auto rate = static_cast<double> (littleEndian32 (fmt + 4));
    const int bits = littleEndian16 (fmt + 14);
    bool isFloat = tag == 3;

    // The extensible form keeps its encoding in the sub-format at offset 24, where 1 is integer
    // PCM and 3 is float, the same codes as the plain tag.
    if (tag == 0xFFFE)
    {
        if (fmtSize < 40)
            return "its extensible format chunk is too short";
        const auto subFormat = littleEndian16 (fmt + 24);
        if (subFormat != 1 && subFormat != 3)
            return "its sample encoding is not supported";
        isFloat = subFormat == 3;
    }
    else if (tag != 1 && tag != 3)
        return "its sample encoding (format " + juce::String (tag) + ") is not supported";

    if (auto error = checkFormat (numChannels, bits, isFloat, rate); error.isNotEmpty())
        return error;

    // checkFormat allows only whole-byte depths and at least one channel, so this is never zero
    // and the divisions below are defined.
    const juce::int64 bytesPerFrame = numChannels * bits / 8;
    // The bytes that actually follow the start of the audio, up to the end of the file.
    const auto held = fileSize - dataStart;
    juce::int64 bytes = dataSizeField;

    // 0xFFFFFFFF in the data size means RF64's real size sits in ds64; in plain RIFF it marks a
    // streamed file, whose audio runs to the end of the file.
    if (rf64 && dataSizeField == 0xFFFFFFFF && ds64DataSize >= 0)
        bytes = ds64DataSize;
    else if (!rf64 && dataSizeField == 0xFFFFFFFF)
        bytes = held; // written as a stream: no room was left to fill in the size

    // Example: 1000 bytes held, stereo 16-bit (4 bytes per frame), 2000 claimed gives "claims 500
    // ... holds only 250".
    if (bytes > held)
        return claimError (bytes / bytesPerFrame, held / bytesPerFrame);

    layout.numChannels = numChannels;
    layout.bytesPerFrame = bytesPerFrame;
    // Rounds down, so a trailing partial frame is dropped.
    layout.numFrames = bytes / bytesPerFrame;
    layout.dataStart = dataStart;

    // The header JUCE's reader is given: the format chunk and the size of the audio, nothing else.
    const auto formatBytes = tag == 0xFFFE ? 40 : 16;
    // Whole frames only, matching numFrames, so the header and the spliced range agree.
    const auto dataBytes = layout.numFrames * bytesPerFrame;
    // "WAVE" (4), the format chunk's header (8) and body, the audio chunk's header (8) and the
    // audio.
    const auto riffSize = 4 + 8 + formatBytes + 8 + dataBytes;
    // A size that no longer fits the 32-bit RIFF field switches the header to RF64 with a ds64
    // chunk.
    const bool needsRf64 = riffSize > 0xFFFFFFF0;

    // false makes the stream write from the start of layout.header instead of appending to it.
    juce::MemoryOutputStream out (layout.header, false);
    out.write (needsRf64 ? "RF64" : "RIFF", 4);
    writeLittle32 (out, needsRf64 ? 0xFFFFFFFF : static_cast<juce::uint32> (riffSize));
    out.write ("WAVE", 4);
    if (needsRf64)
    {
        out.write ("ds64", 4);
        writeLittle32 (out, 28);
        // The RIFF size grows by the ds64 chunk itself: 8 bytes of header and 28 of body; the
        // table count after the frame count is 0.
        out.writeInt64 (riffSize + 36);
        out.writeInt64 (dataBytes);
        out.writeInt64 (layout.numFrames);
        writeLittle32 (out, 0);
    }
    out.write ("fmt ", 4);
    writeLittle32 (out, static_cast<juce::uint32> (formatBytes));
    // A non-extensible chunk longer than 16 bytes is cut to its first 16, the fields checked
    // above.
    out.write (fmt, static_cast<size_t> (formatBytes));
    out.write ("data", 4);
    writeLittle32 (out, needsRf64 ? 0xFFFFFFFF : static_cast<juce::uint32> (dataBytes));
    out.flush();
    return {};
}

/** The sample rate of an AIFF COMM chunk, an 80-bit extended float. */
double extendedToDouble (const juce::uint8* p)
{
    // Bias 16383 and a 64-bit mantissa with an explicit leading bit: 44100 is exponent 16398 with
    // mantissa 44100 << 48, and 2^48 * 2^(16398 - 16383 - 63) = 1, giving 44100.
    const int exponent = bigEndian16 (p) & 0x7FFF;
    const auto mantissa = static_cast<juce::uint64> (bigEndian32 (p + 2)) << 32 | bigEndian32 (p + 6);
    // A zero or all-ones exponent yields 0.0 instead of a denormal, an infinity or a NaN.
    if (exponent == 0 || exponent == 0x7FFF)
        return 0.0;
    const auto value = std::ldexp (static_cast<double> (mantissa), exponent - 16383 - 63);
    return (p[0] & 0x80) != 0 ? -value : value;
}

/** Scans an AIFF or AIFF-C for its COMM and SSND chunks. */
juce::String scanAiff (juce::InputStream& in, bool aifc, Layout& layout)
{
    const auto fileSize = in.getTotalLength();
    juce::uint8 comm[22] = {};
    int commSize = 0;
    juce::int64 dataStart = -1, chunkBytes = 0;
    // Skips "FORM", its size and the "AIFF" or "AIFC" type.
    juce::int64 pos = 12;

    // Unlike the WAV scan, this stops as soon as both chunks are found, in either order.
    for (int chunks = 0; pos + 8 <= fileSize && (commSize == 0 || dataStart < 0); ++chunks)
    {
        if (chunks >= maxChunksScanned)
            return "too many chunks before the audio";

        juce::uint8 head[8];
        if (!readExactly (in, pos, head, 8))
            break;
        const auto size = bigEndian32 (head + 4);
        const auto body = pos + 8;

        if (std::memcmp (head, "COMM", 4) == 0 && commSize == 0)
        {
            if (size < 18)
                return "its format chunk is too short";
            // Bytes 18 to 21 of an AIFF-C COMM chunk are its compression type; plain AIFF is read
            // as its 18 bytes only.
            commSize = aifc && size >= 22 ? 22 : 18;
            if (!readExactly (in, body, comm, commSize))
                return "its format chunk is cut short";
        }
        else if (std::memcmp (head, "SSND", 4) == 0 && dataStart < 0)
        {
            juce::uint8 ssnd[4];
            if (size < 8 || !readExactly (in, body, ssnd, 4))
                return "its audio chunk is damaged";
            // The SSND body starts with an offset and a block size, 4 bytes each; the audio begins
            // offset bytes after them. A chunk of size 1008 with offset 0 gives the audio at body
            // + 8 and 1000 audio bytes.
            const auto offset = static_cast<juce::int64> (bigEndian32 (ssnd));
            // Refusing an offset past the chunk keeps chunkBytes from going negative.
            if (offset > static_cast<juce::int64> (size) - 8)
                return "its audio chunk is damaged";
            dataStart = body + 8 + offset;
            chunkBytes = static_cast<juce::int64> (size) - 8 - offset;
        }

        pos = body + static_cast<juce::int64> (size) + (size & 1);
    }

    if (commSize == 0 || dataStart < 0)
        return "it has no format or no audio chunk";

    // The channel count is a signed 16-bit field: 0x8000 and above are not counts at all.
    const int numChannels = static_cast<juce::int16> (bigEndian16 (comm));
    // Offsets of COMM: channels at 0, frames at 2, bits at 6 and the extended-float rate at 8.
    const auto claimed = static_cast<juce::int64> (bigEndian32 (comm + 2));
    // Read as signed too, so a value with the top bit set becomes negative and fails checkFormat's
    // depth test.
    const int bits = static_cast<juce::int16> (bigEndian16 (comm + 6));
    const auto rate = extendedToDouble (comm + 8);
    bool isFloat = false;

    if (commSize == 22)
    {
        const auto* type = reinterpret_cast<const char*> (comm + 18);
        // fl32 and FL32 mean 32-bit float; NONE, twos and sowt are integer PCM; every other
        // compression is refused.
        isFloat = std::memcmp (type, "fl32", 4) == 0 || std::memcmp (type, "FL32", 4) == 0;
        if (!isFloat && std::memcmp (type, "NONE", 4) != 0 && std::memcmp (type, "twos", 4) != 0 &&
            std::memcmp (type, "sowt", 4) != 0)
            return "its compression is not supported";
    }

    if (auto error = checkFormat (numChannels, bits, isFloat, rate); error.isNotEmpty())
        return error;

    const juce::int64 bytesPerFrame = numChannels * bits / 8;
    // Counts what is really there: the smaller of the chunk's audio bytes and the bytes left in
    // the file, in whole frames.
    const auto held = std::min (chunkBytes, fileSize - dataStart) / bytesPerFrame;
    if (claimed > held)
        return claimError (claimed, held);

    const auto dataBytes = claimed * bytesPerFrame;
    // The bound also keeps the 32-bit sizes written below within int: 50 bytes of chunk overhead
    // plus 0x7FFFFF00 still fit.
    if (dataBytes > maxAiffDataBytes)
        return "its audio is larger than 2 GB, more than AIFF is read for";

    layout.numChannels = numChannels;
    layout.bytesPerFrame = bytesPerFrame;
    layout.numFrames = claimed;
    layout.dataStart = dataStart;

    juce::MemoryOutputStream out (layout.header, false);
    out.write ("FORM", 4);
    // "AIFF" (4), the COMM header (8) and body, the SSND header (8), its offset and block size
    // (8), and the audio.
    out.writeIntBigEndian (static_cast<int> (4 + 8 + commSize + 16 + dataBytes));
    out.write (aifc ? "AIFC" : "AIFF", 4);
    out.write ("COMM", 4);
    out.writeIntBigEndian (commSize);
    out.write (comm, static_cast<size_t> (commSize));
    out.write ("SSND", 4);
    // Offset and block size are written as 0, so the audio follows this header directly, which is
    // why the splice starts the source at dataStart.
    out.writeIntBigEndian (static_cast<int> (8 + dataBytes));
    out.writeIntBigEndian (0);
    out.writeIntBigEndian (0);
    out.flush();
    return {};
}

//==============================================================================
/** WAV and AIFF: JUCE's reader over the spliced stream, read in order. */
class PcmFileReader final : public AudioFileReader
{
public:
    PcmFileReader (const juce::File& source, std::unique_ptr<juce::AudioFormatReader> formatReader)
        : AudioFileReader (source, static_cast<int> (formatReader->numChannels), formatReader->sampleRate,
                           formatReader->lengthInSamples)
        , reader (std::move (formatReader))
    {
    }

    int read (juce::AudioBuffer<float>& dest, int numFrames, juce::String& error) override
    {
        // Clamped to the frames left, so at the end, or for a negative request, nothing is read
        // and 0 is returned.
        const auto n = static_cast<int> (std::clamp<juce::int64> (length - position, 0, numFrames));
        // JUCE's reader reads at any position, so this reader keeps its own position and passes it
        // in each time.
        if (n > 0 && !reader->read (&dest, 0, n, position, true, true))
        {
            error = describe ("read error");
            return -1;
        }
        position += n;
        return n;
    }

    // Only moves the position, since JUCE's reader seeks itself; a negative count skips nothing,
    // and skipping past the end stops at the length.
    bool skip (juce::int64 numFrames, juce::String&) override
    {
        position = std::min (length, position + std::max<juce::int64> (0, numFrames));
        return true;
    }

private:
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::int64 position = 0;
};

//==============================================================================
/** FLAC through the system's libFLAC, one frame at a time. */
class FlacFileReader final : public AudioFileReader
{
public:
    // Returns nullptr with error set when start finds anything wrong.
    static std::unique_ptr<AudioFileReader> open (const juce::File& source, juce::String& error)
    {
        std::unique_ptr<FlacFileReader> reader (new FlacFileReader (source));
        error = reader->start();
        if (error.isNotEmpty())
            return nullptr;
        return reader;
    }

    ~FlacFileReader() override
    {
        if (decoder != nullptr)
            FLAC__stream_decoder_delete (decoder);
    }

    // Hands out what is left of the current decoded frame before decoding another; fewer frames
    // than asked means the stream ended, and 0 is returned once everything has been read.
    int read (juce::AudioBuffer<float>& dest, int numFrames, juce::String& error) override
    {
        int done = 0;
        while (done < numFrames)
        {
            if (pendingStart == pendingFrames)
            {
                if (auto problem = decodeNextFrame(); problem.isNotEmpty())
                {
                    error = describe (problem);
                    return -1;
                }
                if (pendingStart == pendingFrames)
                    break; // the end of the stream
            }

            const auto n = std::min (numFrames - done, pendingFrames - pendingStart);
            for (int ch = 0; ch < numChannels; ++ch)
                std::memcpy (dest.getWritePointer (ch, done), pending[static_cast<size_t> (ch)].data() + pendingStart,
                             sizeof (float) * static_cast<size_t> (n));
            pendingStart += n;
            done += n;
        }
        return done;
    }

private:
    // Channels, rate and length are unknown until the stream info arrives in metadataCallback, so
    // the base starts with 0 channels and length -1.
    explicit FlacFileReader (const juce::File& source)
        : AudioFileReader (source, 0, 0.0, -1)
    {
    }

    juce::String start()
    {
        decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
            return describe ("out of memory");
        FLAC__stream_decoder_set_md5_checking (decoder, false);

        // libFLAC opens the file by name and calls back with this object as the client, so every
        // callback reaches the same reader.
        if (FLAC__stream_decoder_init_file (decoder, file.getFullPathName().toRawUTF8(), writeCallback,
                                            metadataCallback, errorCallback,
                                            this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return describe ("cannot open it");

        // Without a stream info block the channels and rate stay unset, so such a file is refused
        // as damaged.
        if (!FLAC__stream_decoder_process_until_end_of_metadata (decoder) || decodeError.isNotEmpty() || !gotStreamInfo)
            return describe ("not a WAV, AIFF or FLAC file, or it is damaged");

        // The depth passed is one checkFormat accepts, so only the channel count and rate are
        // tested here; FLAC's own 4 to 32 bits is checked next.
        if (auto error = checkFormat (numChannels, 16, false, sampleRate); error.isNotEmpty())
            return describe (error);
        if (bitsPerSample < 4 || bitsPerSample > 32)
            return describe ("it claims " + juce::String (bitsPerSample) + "-bit samples");

        // Example: a 1000-byte file claiming 8200192 frames gives 8200192 / 8192 = 1001 > 1000 and
        // is refused before anything is decoded.
        if (length > 0 && length / maxFlacFramesPerByte > file.getSize())
            return describe ("its header claims " + juce::String (length) +
                             " samples per channel, more than a file of " + juce::String (file.getSize()) +
                             " bytes can hold");

        for (auto& channel : pending)
            channel.reserve (4096);
        return {};
    }

    // Clears the pending frame, then steps the decoder until a frame arrives, the stream ends or
    // an error is recorded; an empty result with no frames pending means a clean end.
    juce::String decodeNextFrame()
    {
        pendingStart = pendingFrames = 0;

        // Each step reads a frame, reports damage or reaches the end; the bound only guards
        // against a decoder that would do none of these.
        for (int step = 0; step < 1000 && pendingFrames == 0 && decodeError.isEmpty(); ++step)
        {
            // Checked before each step, so reaching the end is told apart from a decoder failure;
            // ending before a known length is an error.
            if (FLAC__stream_decoder_get_state (decoder) == FLAC__STREAM_DECODER_END_OF_STREAM)
            {
                if (length > 0 && decoded < length)
                    return "the audio ends after " + juce::String (decoded) + " of the " + juce::String (length) +
                           " samples per channel its header claims";
                return {};
            }

            if (!FLAC__stream_decoder_process_single (decoder))
                return decodeError.isNotEmpty() ? decodeError : juce::String ("the audio is damaged");
        }

        // Reached only when 1000 steps produced no frame and no error.
        if (pendingFrames == 0 && decodeError.isEmpty())
            return "the audio is damaged";
        return decodeError;
    }

    static FLAC__StreamDecoderWriteStatus writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                         const FLAC__int32* const buffer[], void* client)
    {
        auto& self = *static_cast<FlacFileReader*> (client);
        const auto& header = frame->header;

        // Every frame must match the stream info, since the pending buffers and the scale were set
        // up from it.
        if (static_cast<int> (header.channels) != self.numChannels || header.bits_per_sample != self.bitsPerSample)
        {
            self.decodeError = "a frame's format differs from the stream's";
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }

        // The last frame is cut so that decoded never exceeds a known length: with length 10000,
        // 8192 decoded and a block of 4096, 1808 frames are kept.
        auto frames = static_cast<int> (header.blocksize);
        if (self.length > 0)
            frames = static_cast<int> (std::min<juce::int64> (frames, self.length - self.decoded));
        // A frame arriving after the known length was reached is treated as damage.
        if (frames <= 0)
        {
            self.decodeError = "the audio runs beyond the length its header claims";
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }

        // Integer samples over 2^(bits - 1): the scale the WAV and AIFF readers use.
        const auto scale = static_cast<float> (1.0 / static_cast<double> (1LL << (self.bitsPerSample - 1)));
        for (int ch = 0; ch < self.numChannels; ++ch)
        {
            auto& out = self.pending[static_cast<size_t> (ch)];
            // Resizing each frame reuses the capacity reserved in start once it is large enough.
            out.resize (static_cast<size_t> (frames));
            for (int i = 0; i < frames; ++i)
                out[static_cast<size_t> (i)] = static_cast<float> (buffer[ch][i]) * scale;
        }

        self.pendingFrames = frames;
        self.decoded += frames;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadataCallback (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client)
    {
        auto& self = *static_cast<FlacFileReader*> (client);
        // Only the first stream info block counts; every other metadata type is ignored.
        if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO || self.gotStreamInfo)
            return;

        const auto& info = metadata->data.stream_info;
        self.gotStreamInfo = true;
        self.numChannels = static_cast<int> (info.channels);
        self.sampleRate = static_cast<double> (info.sample_rate);
        self.bitsPerSample = info.bits_per_sample;
        // A total of 0 means the length is unknown and becomes -1, which turns off the length
        // checks and the trimming in writeCallback.
        self.length = info.total_samples > 0 ? static_cast<juce::int64> (info.total_samples) : -1;
        self.pending.resize (static_cast<size_t> (std::clamp (self.numChannels, 0, 8)));
    }

    // Only the first error is kept, so the message names the earliest damage.
    static void errorCallback (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client)
    {
        auto& self = *static_cast<FlacFileReader*> (client);
        if (self.decodeError.isEmpty())
            self.decodeError =
                juce::String ("the audio is damaged (") + FLAC__StreamDecoderErrorStatusString[status] + ")";
    }

    FLAC__StreamDecoder* decoder = nullptr;
    bool gotStreamInfo = false;
    unsigned bitsPerSample = 0;
    // One buffer per channel holding the current decoded frame, already scaled to floats.
    std::vector<std::vector<float>> pending;
    // pendingStart is the first frame of pending not yet handed out; pendingFrames is how many it
    // holds; they are equal when it is used up.
    int pendingStart = 0, pendingFrames = 0;
    // Frames produced so far, compared with length to trim the last frame and to spot a stream
    // that ends short.
    juce::int64 decoded = 0;
    juce::String decodeError;
};
} // namespace

//==============================================================================
juce::String AudioFileReader::describe (const juce::String& reason) const
{
    return "cannot read '" + file.getFullPathName() + "': " + reason;
}

bool AudioFileReader::skip (juce::int64 numFrames, juce::String& error)
{
    // Reads through a 4096-frame scratch buffer until enough frames have gone by or the stream
    // ends.
    juce::AudioBuffer<float> scratch (numChannels, 4096);
    while (numFrames > 0)
    {
        const auto n = read (scratch, static_cast<int> (std::min<juce::int64> (numFrames, 4096)), error);
        if (n < 0)
            return false;
        // Running out before numFrames is not an error: skipping past the end succeeds.
        if (n == 0)
            break;
        numFrames -= n;
    }
    return true;
}

std::unique_ptr<AudioFileReader> AudioFileReader::open (const juce::File& file, juce::String& error)
{
    const auto name = "'" + file.getFullPathName() + "'";
    auto refuse = [&] (const juce::String& reason) -> std::unique_ptr<AudioFileReader>
    {
        error = "cannot read " + name + ": " + reason;
        return nullptr;
    };

    if (file.isDirectory())
        return refuse ("it is a folder");
    if (!file.existsAsFile())
        return refuse ("no such file");

    auto in = std::make_unique<juce::FileInputStream> (file);
    juce::uint8 magic[12] = {};
    if (!in->openedOk())
        return refuse ("it cannot be opened");
    // A negative total length means the stream has no fixed size, as with a pipe or a device.
    if (in->getTotalLength() < 0)
        return refuse ("it is not a regular file");

    // Fewer than 12 bytes may arrive; is only matches a tag whose four bytes were read.
    const auto got = in->read (magic, 12);
    auto is = [&] (int offset, const char* tag)
    { return got >= offset + 4 && std::memcmp (magic + offset, tag, 4) == 0; };
    const auto notAudio = "not a WAV, AIFF or FLAC file, or it is damaged";

    // Files starting with an ID3 tag go to the FLAC decoder as well, which then decides whether a
    // stream follows.
    if (is (0, "fLaC") || (got >= 3 && std::memcmp (magic, "ID3", 3) == 0))
    {
        // libFLAC opens the file itself by name, so this stream is closed first.
        in.reset();
        auto reader = FlacFileReader::open (file, error);
        if (reader == nullptr && error.isEmpty())
            return refuse (notAudio);
        return reader;
    }

    // Both the outer tag and the form type must match; anything else is refused before scanning.
    const bool wav = (is (0, "RIFF") || is (0, "RF64")) && is (8, "WAVE");
    const bool aiff = is (0, "FORM") && (is (8, "AIFF") || is (8, "AIFC"));
    if (!wav && !aiff)
        return refuse (notAudio);

    Layout layout;
    const auto problem = wav ? scanWav (*in, is (0, "RF64"), layout) : scanAiff (*in, is (8, "AIFC"), layout);
    if (problem.isNotEmpty())
        return refuse (problem);

    const auto dataBytes = layout.numFrames * layout.bytesPerFrame;
    // true makes JUCE delete the stream if it refuses it; a reader that is created owns it
    // instead.
    auto* spliced = new SplicedInputStream (std::move (layout.header), std::move (in), layout.dataStart, dataBytes);
    std::unique_ptr<juce::AudioFormatReader> reader (wav ? juce::WavAudioFormat().createReaderFor (spliced, true)
                                                         : juce::AiffAudioFormat().createReaderFor (spliced, true));

    // The reader saw only the checked format chunk: anything else it disagrees on is damage.
    if (reader == nullptr || static_cast<int> (reader->numChannels) != layout.numChannels ||
        reader->lengthInSamples != layout.numFrames ||
        !(reader->sampleRate >= minFileSampleRate && reader->sampleRate <= maxFileSampleRate))
        return refuse (notAudio);

    // By now the channels, length and rate of JUCE's reader agree with what the scan checked.
    return std::make_unique<PcmFileReader> (file, std::move (reader));
}
} // namespace kyrel
