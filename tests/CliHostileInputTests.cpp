// Files made to break the command line: headers out of range, metadata that never ends, audio
// shorter than its header, outputs that are not plain files. Each is refused or read safely,
// quickly, and leaves every file as it was.
#include "CliSupport.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using kyrel_test::TempDir;

#if defined(__SANITIZE_ADDRESS__)
#define KYREL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KYREL_TEST_ASAN 1
#endif
#endif

namespace
{
/** Little-endian PCM WAV: fmt and data chunks, then `tail` (other chunks) after the audio. */
juce::MemoryBlock wavFile (int channels, int bits, juce::uint32 rate, int frames, const juce::MemoryBlock& tail = {})
{
    const auto blockAlign = channels * bits / 8;
    const auto dataBytes = static_cast<size_t> (frames * blockAlign);
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (static_cast<int> (36 + dataBytes + tail.getSize()));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (static_cast<short> (channels));
    out.writeInt (static_cast<int> (rate));
    out.writeInt (static_cast<int> (rate * static_cast<juce::uint32> (blockAlign)));
    out.writeShort (static_cast<short> (blockAlign));
    out.writeShort (static_cast<short> (bits));
    out.write ("data", 4);
    out.writeInt (static_cast<int> (dataBytes));
    juce::Random random (7);
    for (size_t i = 0; i < dataBytes; ++i)
        out.writeByte (static_cast<char> (random.nextInt (256)));
    out << tail;
    return out.getMemoryBlock();
}

/** A mono 16-bit AIFF (or AIFF-C) of `frames` frames whose COMM says what the arguments say. */
juce::MemoryBlock aiffFile (juce::int16 channels, juce::int16 bits, int frames, bool aifc)
{
    juce::MemoryOutputStream out;
    const auto dataBytes = frames * 2;
    const int commSize = aifc ? 22 : 18;
    out.write ("FORM", 4);
    out.writeIntBigEndian (4 + 8 + commSize + 16 + dataBytes);
    out.write (aifc ? "AIFC" : "AIFF", 4);
    out.write ("COMM", 4);
    out.writeIntBigEndian (commSize);
    out.writeShortBigEndian (channels);
    out.writeIntBigEndian (frames);
    out.writeShortBigEndian (bits);
    const juce::uint8 rate48k[10] = { 0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0 };
    out.write (rate48k, 10);
    if (aifc)
        out.write ("NONE", 4);
    out.write ("SSND", 4);
    out.writeIntBigEndian (8 + dataBytes);
    out.writeIntBigEndian (0);
    out.writeIntBigEndian (0);
    for (int i = 0; i < dataBytes; ++i)
        out.writeByte (static_cast<char> (i * 7));
    return out.getMemoryBlock();
}

/** Cue labels as a recorder writes them after the audio: LIST/adtl with labl entries. */
juce::MemoryBlock cueLabels()
{
    juce::MemoryOutputStream labels;
    labels.write ("adtl", 4);
    for (int i = 0; i < 4; ++i)
    {
        labels.write ("labl", 4);
        labels.writeInt (12);
        labels.writeInt (i + 1);
        labels.write ("marker\0\0", 8);
    }

    juce::MemoryOutputStream out;
    out.write ("LIST", 4);
    out.writeInt (static_cast<int> (labels.getDataSize()));
    out << labels.getMemoryBlock();
    return out.getMemoryBlock();
}

/** A WAV of 64-bit floats: JUCE's reader has no decoder for them. */
juce::MemoryBlock floatWav64()
{
    auto bytes = wavFile (1, 64, 48000, 100);
    bytes[20] = 3; // IEEE float
    return bytes;
}

void put16 (juce::MemoryBlock& bytes, size_t offset, juce::uint16 value)
{
    bytes[offset] = static_cast<char> (value & 0xFF);
    bytes[offset + 1] = static_cast<char> (value >> 8);
}

/** Runs readAudioFile on another thread and gives up after a while, so that a read that never
    ends fails the test instead of hanging the suite. */
juce::String readWithin (const juce::File& file, kyrel::cli::AudioData& out, bool& finished)
{
    auto task = std::make_shared<std::packaged_task<juce::String()>> (
        [file, result = std::make_shared<kyrel::cli::AudioData>(), &out]
        {
            auto error = kyrel::cli::readAudioFile (file, *result);
            out = *result;
            return error;
        });
    auto future = task->get_future();
    std::thread ([task] { (*task)(); }).detach();

    finished = future.wait_for (std::chrono::seconds (20)) == std::future_status::ready;
    return finished ? future.get() : juce::String ("still reading after 20 s");
}

bool writeBytes (const juce::File& file, const juce::MemoryBlock& bytes)
{
    return file.replaceWithData (bytes.getData(), bytes.getSize());
}
} // namespace

//==============================================================================
// Every field that sizes a buffer or a loop is checked before anything is allocated for it.
TEST (CliHostileAudio, OutOfRangeHeadersAreRefusedQuickly)
{
    TempDir tmp;

    auto wavWithChannels = [] (juce::uint16 channels)
    {
        auto bytes = wavFile (2, 16, 48000, 1000);
        put16 (bytes, 22, channels);
        return bytes;
    };

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        const char* complaint;
    };

    const Case cases[] = {
        { "WAV with 0xFFFF channels", wavWithChannels (0xFFFF), "65535 channels" },
        { "WAV with 0x8000 channels", wavWithChannels (0x8000), "32768 channels" },
        { "WAV with no channels", wavWithChannels (0), "0 channels" },
        { "AIFF with 0xFFFF channels", aiffFile (-1, 16, 1000, false), "-1 channels" },
        { "AIFF with 0x8000 channels", aiffFile (-32768, 16, 1000, false), "-32768 channels" },
        // 5764 bytes a frame: more than JUCE's reader reads at a time, so it never advanced.
        { "WAV with 1441 channels", wavFile (1441, 32, 48000, 1), "1441 channels" },
        { "AIFF-C with 32767-bit samples", aiffFile (1, 32767, 1000, true), "32767-bit" },
        { "WAV with 12-bit samples", wavFile (1, 12, 48000, 1000), "12-bit" },
        { "WAV with 64-bit float samples", floatWav64(), "64-bit floating-point" },
        { "WAV at 2147483647 Hz", wavFile (1, 16, 2147483647u, 1), "2147483647 Hz" },
        { "WAV at 7999 Hz", wavFile (1, 16, 7999, 1000), "7999 Hz" },
        { "WAV at 768001 Hz", wavFile (1, 16, 768001, 1000), "768001 Hz" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = tmp / "hostile.wav";
        ASSERT_TRUE (writeBytes (file, c.bytes));

        kyrel::cli::AudioData audio;
        bool finished = false;
        const auto error = readWithin (file, audio, finished);
        ASSERT_TRUE (finished);
        EXPECT_TRUE (error.startsWith ("cannot read '" + file.getFullPathName() + "'")) << error;
        EXPECT_TRUE (error.contains (c.complaint)) << error;
    }

    // The limits themselves are read.
    for (const juce::uint32 rate : { 8000u, 768000u })
    {
        ASSERT_TRUE (writeBytes (tmp / "edge.wav", wavFile (2, 24, rate, 500)));
        kyrel::cli::AudioData audio;
        EXPECT_EQ (kyrel::cli::readAudioFile (tmp / "edge.wav", audio), "");
        EXPECT_EQ (audio.sampleRate, rate);
        EXPECT_EQ (audio.samples.getNumSamples(), 500);
    }

    // Every command that reads audio says so in one line and writes nothing.
    ASSERT_TRUE (writeBytes (tmp / "hostile.wav", wavWithChannels (0xFFFF)));
    const auto in = (tmp / "hostile.wav").getFullPathName();
    const juce::StringArray commands[] = {
        { "render", in, (tmp / "out.wav").getFullPathName() },
        { "learn", in, "--out", (tmp / "out.kyeqref").getFullPathName() },
        { "match", "--reference", in, "--target", in, "--render", (tmp / "out.wav").getFullPathName() },
        { "snapshot", "--audio", in, "--out", (tmp / "out.png").getFullPathName() },
    };
    const auto filesBefore = tmp.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories);
    for (const auto& args : commands)
    {
        const auto run = kyrel_test::runCli (args, juce::ChildProcess::wantStdErr);
        EXPECT_EQ (run.exitCode, 1) << args[0];
        EXPECT_TRUE (run.output.contains ("65535 channels")) << run.output;
        EXPECT_EQ (tmp.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), filesBefore) << args[0];
    }
}

// Only the format and the audio are read: chunks after the audio, whole or cut short, and
// metadata chunks of any claimed size are never parsed.
TEST (CliHostileAudio, MetadataChunksAreNotRead)
{
    TempDir tmp;
    const auto plain = wavFile (1, 16, 48000, 48000);

    auto labelled = wavFile (1, 16, 48000, 48000, cueLabels());
    labelled.setSize (labelled.getSize() - 20); // the recorder stopped mid-chunk

    juce::MemoryOutputStream hugeBext;
    hugeBext.write ("bext", 4);
    hugeBext.writeInt (static_cast<int> (0xF0000000u)); // 3.75 GB of broadcast metadata, it says
    hugeBext.write ("tiny", 4);
    const auto withBext = wavFile (1, 16, 48000, 48000, hugeBext.getMemoryBlock());

    kyrel::cli::AudioData expected;
    ASSERT_TRUE (writeBytes (tmp / "plain.wav", plain));
    ASSERT_EQ (kyrel::cli::readAudioFile (tmp / "plain.wav", expected), "");

    for (const auto& [name, bytes] : { std::pair { "cut cue labels", labelled }, std::pair { "huge bext", withBext } })
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (writeBytes (tmp / "in.wav", bytes));
        kyrel::cli::AudioData audio;
        bool finished = false;
        EXPECT_EQ (readWithin (tmp / "in.wav", audio, finished), "");
        ASSERT_TRUE (finished);
        ASSERT_EQ (audio.samples.getNumSamples(), 48000);
        EXPECT_EQ (
            std::memcmp (audio.samples.getReadPointer (0), expected.samples.getReadPointer (0), 48000 * sizeof (float)),
            0);
    }
}

//==============================================================================
TEST (CliHostileAudio, FlacIsDecodedExactlyAndOnlyAsFarAsItGoes)
{
    TempDir tmp;
    // 16-bit noise, handed to the writer as left-justified integers so the file holds exactly it.
    juce::AudioBuffer<float> noise (2, 5000);
    std::vector<int> integers[2];
    juce::Random random (11);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 5000; ++i)
        {
            const auto value = random.nextInt (65536) - 32768;
            integers[ch].push_back (static_cast<int> (static_cast<juce::uint32> (value) << 16));
            noise.setSample (ch, i, static_cast<float> (value) / 32768.0f);
        }

    juce::MemoryBlock flac;
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::FlacAudioFormat().createWriterFor (
            new juce::MemoryOutputStream (flac, false), 44100.0, 2, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        const int* channels[] = { integers[0].data(), integers[1].data(), nullptr };
        ASSERT_TRUE (writer->write (channels, 5000));
    }

    // Negative 16-bit samples come back as the exact values written.
    ASSERT_TRUE (writeBytes (tmp / "in.flac", flac));
    kyrel::cli::AudioData audio;
    ASSERT_EQ (kyrel::cli::readAudioFile (tmp / "in.flac", audio), "");
    EXPECT_EQ (audio.sampleRate, 44100.0);
    ASSERT_EQ (audio.samples.getNumChannels(), 2);
    ASSERT_EQ (audio.samples.getNumSamples(), 5000);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (std::memcmp (audio.samples.getReadPointer (ch), noise.getReadPointer (ch), 5000 * sizeof (float)),
                   0);

    // A header that claims more than the frames hold is damage, not a licence to pad with
    // silence (a 17 KB file once rendered to 1.1 GB of it).
    auto lying = flac;
    lying[21] = static_cast<char> (lying[21] & 0xF0);
    for (int i = 0; i < 4; ++i)
        lying[static_cast<size_t> (22 + i)] = static_cast<char> (100000u >> (24 - 8 * i));
    ASSERT_TRUE (writeBytes (tmp / "lying.flac", lying));
    const auto error = kyrel::cli::readAudioFile (tmp / "lying.flac", audio);
    EXPECT_TRUE (error.contains ("ends after 5000 of the 100000 samples")) << error;

    const auto run =
        kyrel_test::runCli ({ "render", (tmp / "lying.flac").getFullPathName(), (tmp / "out.wav").getFullPathName() },
                            juce::ChildProcess::wantStdErr);
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.output.contains ("ends after 5000")) << run.output;
    EXPECT_FALSE ((tmp / "out.wav").exists());
}

//==============================================================================
// Only a regular file is ever replaced, and it keeps its permissions.
TEST (CliOutputs, NonRegularOutputsAreRefusedAndPermissionsKept)
{
    TempDir tmp;
    ASSERT_TRUE (writeBytes (tmp / "in.wav", wavFile (1, 16, 48000, 4800)));
    const auto in = (tmp / "in.wav").getFullPathName();

    const auto fifo = tmp / "fifo";
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);

    for (const auto& args :
         { juce::StringArray { "render", in, fifo.getFullPathName() },
           juce::StringArray { "learn", in, "--out", fifo.getFullPathName() },
           juce::StringArray { "match", "--reference", in, "--target", in, "--save-state", fifo.getFullPathName() } })
    {
        const auto run = kyrel_test::runCli (args, juce::ChildProcess::wantStdErr);
        EXPECT_EQ (run.exitCode, 1) << args[0];
        EXPECT_TRUE (run.output.contains ("not a regular file")) << run.output;

        struct stat info;
        ASSERT_EQ (::lstat (fifo.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_TRUE (S_ISFIFO (info.st_mode)) << args[0];
    }

    // An output that is replaced keeps the permissions it had.
    const auto out = tmp / "out.wav";
    ASSERT_TRUE (out.replaceWithText ("old"));
    ASSERT_EQ (::chmod (out.getFullPathName().toRawUTF8(), 0640), 0);
    const auto run = kyrel_test::runCli ({ "render", in, out.getFullPathName() }, juce::ChildProcess::wantStdErr);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    struct stat info;
    ASSERT_EQ (::stat (out.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 07777, 0640u);
    EXPECT_GT (out.getSize(), 4800 * 4);
}

// match writes every output before it puts any in place: a state that cannot be saved leaves
// the rendering's path untouched, even when it is the target itself.
TEST (CliOutputs, MatchNeverTouchesItsTargetWhenAnOutputFails)
{
    TempDir tmp;
    juce::AudioBuffer<float> noise (2, 4 * 48000);
    juce::Random random (5);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (ch, i, random.nextFloat() - 0.5f);
    ASSERT_EQ (kyrel::cli::writeWavFile (tmp / "target.wav", noise, 48000.0, 16), "");
    const auto before = (tmp / "target.wav").loadFileAsString();
    const auto target = (tmp / "target.wav").getFullPathName();

    const auto run = kyrel_test::runCli ({ "match", "--reference", target, "--target", target, "--render", target,
                                           "--save-state", "/proc/unwritable.state" },
                                         juce::ChildProcess::wantStdErr);
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.output.contains ("cannot write '/proc/unwritable.state'")) << run.output;
    ASSERT_TRUE ((tmp / "target.wav").existsAsFile());
    EXPECT_TRUE ((tmp / "target.wav").loadFileAsString() == before);
    EXPECT_EQ (tmp.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

// No input at all is still a valid (empty) file at every depth, with no temporary file left.
TEST (CliOutputs, EmptyInputRendersAnEmptyFileAtEveryDepth)
{
    TempDir tmp;
    ASSERT_TRUE (writeBytes (tmp / "empty.wav", wavFile (2, 16, 48000, 0)));

    for (const char* bits : { "16", "24", "32" })
    {
        const auto run =
            kyrel_test::runCli ({ "render", (tmp / "empty.wav").getFullPathName(), (tmp / "out.wav").getFullPathName(),
                                  "--bits", bits, "--set", "oversampling=8x" },
                                juce::ChildProcess::wantStdErr);
        ASSERT_EQ (run.exitCode, 0) << bits << ": " << run.output;

        kyrel::cli::AudioData audio;
        EXPECT_EQ (kyrel::cli::readAudioFile (tmp / "out.wav", audio), "");
        EXPECT_EQ (audio.samples.getNumChannels(), 2);
        EXPECT_EQ (audio.samples.getNumSamples(), 0);
        EXPECT_EQ (tmp.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2) << bits;
    }
}

//==============================================================================
namespace
{
/** A WAV of stereo 16-bit silence of the given length at 48 kHz, written as a sparse file: it
    costs nothing on disk but reads as the whole length. */
void writeLongSilence (const juce::File& file, juce::int64 frames)
{
    auto header = wavFile (2, 16, 48000, 0);
    juce::MemoryOutputStream sizes;
    sizes.writeInt (static_cast<int> (36 + frames * 4));
    std::memcpy (static_cast<char*> (header.getData()) + 4, sizes.getData(), 4);
    sizes.reset();
    sizes.writeInt (static_cast<int> (frames * 4));
    std::memcpy (static_cast<char*> (header.getData()) + 40, sizes.getData(), 4);
    ASSERT_TRUE (writeBytes (file, header));
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), 44 + frames * 4), 0);
}

/** kyrel-eq started directly (its output discarded), so that the test can signal it and read
    the peak memory of this one process. */
class CliProcess
{
public:
    explicit CliProcess (const juce::StringArray& args)
    {
        std::vector<std::string> strings { KYREL_CLI_PATH };
        for (const auto& a : args)
            strings.push_back (a.toStdString());
        std::vector<char*> argv;
        for (auto& a : strings)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        pid = ::fork();
        if (pid == 0)
        {
            // Only async-signal-safe calls between fork and exec.
            const int devNull = ::open ("/dev/null", O_WRONLY);
            ::dup2 (devNull, 1);
            ::dup2 (devNull, 2);
            ::execv (argv[0], argv.data());
            ::_exit (127);
        }
    }

    ~CliProcess()
    {
        if (pid > 0 && !finished)
        {
            ::kill (pid, SIGKILL);
            wait();
        }
    }

    bool started() const { return pid > 0; }
    bool running()
    {
        if (!finished && ::waitpid (pid, &status, WNOHANG) == pid)
            finished = true;
        return !finished;
    }

    void signal (int signalNumber) { ::kill (pid, signalNumber); }

    /** Waits for the end; the wait status. */
    int wait()
    {
        struct rusage usage = {};
        if (!finished && ::wait4 (pid, &status, 0, &usage) == pid)
            peak = static_cast<juce::int64> (usage.ru_maxrss) * 1024;
        finished = true;
        return status;
    }

    juce::int64 peakBytes() const { return peak; }

private:
    pid_t pid = -1;
    int status = -1;
    bool finished = false;
    juce::int64 peak = 0;
};

/** Peak resident size of a command that must succeed. */
juce::int64 peakOf (const juce::StringArray& args)
{
    CliProcess process (args);
    EXPECT_TRUE (process.started());
    const auto status = process.wait();
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << args.joinIntoString (" ") << ": " << status;
    return process.peakBytes();
}
} // namespace

// Commands hold a block of audio, not the file: a long file costs no more memory than a short
// one.
TEST (CliMemory, LongFilesArePlayedBlockByBlock)
{
#if defined(KYREL_TEST_ASAN)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine, so resident size says nothing here";
#else
    TempDir tmp;
    ASSERT_TRUE (writeBytes (tmp / "short.wav", wavFile (2, 16, 48000, 48000)));
    // Ten minutes of stereo 16-bit silence: 115 MB on disk, 230 MB as floats.
    constexpr juce::int64 frames = 10 * 60 * 48000;
    writeLongSilence (tmp / "long.wav", frames);

    const auto out = (tmp / "out.wav").getFullPathName(), picture = (tmp / "out.png").getFullPathName();
    const auto render = [&] (const char* in) { return peakOf ({ "render", (tmp / in).getFullPathName(), out }); };
    const auto snapshot = [&] (const char* in)
    {
        return peakOf ({ "snapshot", "--audio", (tmp / in).getFullPathName(), "--out", picture, "--width", "80",
                         "--height", "40" });
    };

    const auto shortRender = render ("short.wav"), longRender = render ("long.wav");
    std::unique_ptr<juce::AudioFormatReader> output (
        juce::WavAudioFormat().createReaderFor (new juce::FileInputStream (tmp / "out.wav"), true));
    ASSERT_NE (output, nullptr);
    EXPECT_EQ (output->lengthInSamples, frames);
    EXPECT_LT (longRender, shortRender + 64 * 1024 * 1024) << "short " << shortRender << ", long " << longRender;

    const auto shortSnapshot = snapshot ("short.wav"), longSnapshot = snapshot ("long.wav");
    EXPECT_LT (longSnapshot, shortSnapshot + 64 * 1024 * 1024)
        << "short " << shortSnapshot << ", long " << longSnapshot;
#endif
}

// Stopped while it writes (Ctrl-C, a service manager's SIGTERM, a closed terminal), render
// removes its own temporary file, leaves the existing output as it was, and ends as the signal
// ends a program.
TEST (CliOutputs, StoppedRenderLeavesNoTemporaryFile)
{
    TempDir tmp;
    writeLongSilence (tmp / "in.wav", juce::int64 { 20 } * 60 * 48000);

    for (const auto signalNumber : { SIGINT, SIGTERM, SIGHUP })
    {
        SCOPED_TRACE (::strsignal (signalNumber));
        const auto out = tmp / "out.wav";
        ASSERT_TRUE (out.replaceWithText ("the take from yesterday"));

        CliProcess render ({ "render", (tmp / "in.wav").getFullPathName(), out.getFullPathName() });
        ASSERT_TRUE (render.started());

        // Signalled once the temporary output is being written.
        const auto deadline = juce::Time::getMillisecondCounter() + 30000;
        juce::Array<juce::File> temporary;
        while (render.running() && juce::Time::getMillisecondCounter() < deadline)
        {
            temporary = tmp.dir.findChildFiles (juce::File::findFiles, false, ".out.wav.tmp-*");
            if (!temporary.isEmpty() && temporary[0].getSize() > 0)
                break;
            juce::Thread::sleep (5);
        }
        ASSERT_FALSE (temporary.isEmpty()) << "no temporary output seen";
        ASSERT_TRUE (render.running()) << "the render finished before it could be stopped";

        render.signal (signalNumber);
        const auto status = render.wait();
        EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == signalNumber) << status;
        EXPECT_EQ (out.loadFileAsString(), "the take from yesterday");
        EXPECT_EQ (tmp.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2);
    }
}
