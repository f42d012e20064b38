// The built VST3 and LV2 plug-ins as JUCE 7.0.5's own hosting classes see them, which is what a
// DAW built on JUCE gets. The expected parameter list comes from `kyrel-eq params` and the
// expected audio from `kyrel-eq render`.
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace
{
// The rate and block size used for every hosted instance, the test WAV files and the block
// splitting.
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// A freshly prepared instance starts at its parameters' values, as `render` does, so the outputs
// are compared from the first sample.
constexpr int firstComparedSample = 0;

// Chooses which built bundle's description Host::create uses, and is also the parameter of the
// HostedPlugin suite.
enum class Format
{
    vst3,
    lv2
};

/** A bundle in the build tree's artefacts (beside `kyrel-eq`), for example "VST3/Kyrel EQ.vst3". */
juce::File builtBundle (const juce::String& formatFolderAndName)
{
    // Looks through each configuration folder under KyrelEQ_artefacts next to the CLI and returns
    // the first one that holds the bundle. If none does, it returns an empty File, Host then finds
    // no description, and create fails.
    const auto artefacts = juce::File (KYREL_CLI_PATH).getParentDirectory().getChildFile ("KyrelEQ_artefacts");
    for (const auto& config : artefacts.findChildFiles (juce::File::findDirectories, false))
        if (config.getChildFile (formatFolderAndName).exists())
            return config.getChildFile (formatFolderAndName);
    return {};
}

// Both paths are resolved once, at static initialisation, before any test runs.
const juce::File vst3Bundle = builtBundle ("VST3/Kyrel EQ.vst3");
const juce::File lv2Bundle = builtBundle ("LV2/Kyrel EQ.lv2");

std::string formatName (const testing::TestParamInfo<Format>& info)
{
    return info.param == Format::vst3 ? "VST3" : "LV2";
}

//==============================================================================
/** One parameter as `kyrel-eq params` lists it. */
struct ExpectedParameter
{
    // kind is either "bool", or starts with "choice" and then lists the options in parentheses
    // separated by "|". For example, choice(a|b|c) yields three choices.
    juce::String id, name, kind, label;
    juce::NormalisableRange<float> range;
    float defaultValue = 0.0f;
    juce::StringArray choices;

    bool isChoice() const { return kind.startsWith ("choice"); }
    bool isBool() const { return kind == "bool"; }

    // Choices are spread evenly over 0 to 1, so index 2 of 5 choices gives 2 / 4 = 0.5. Bools snap
    // at 0.5, and everything else uses the range's own mapping, skew included.
    float normalised (float plain) const
    {
        if (isChoice())
            return plain / (float) (choices.size() - 1);
        if (isBool())
            return plain >= 0.5f ? 1.0f : 0.0f;
        return range.convertTo0to1 (plain);
    }
};

// Returns an empty string when the CLI cannot start or exits with a nonzero code, so callers see
// missing output rather than error text.
juce::String runCli (const juce::StringArray& args)
{
    juce::ChildProcess process;
    juce::StringArray command { KYREL_CLI_PATH };
    command.addArray (args);
    if (!process.start (command))
        return {};
    auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    return process.getExitCode() == 0 ? output : juce::String();
}

const std::vector<ExpectedParameter>& expectedParameters()
{
    // Built once, on first use, from `kyrel-eq params`. Lines with fewer than nine tab-separated
    // fields are skipped. Field 0 is not used, fields 4 to 7 are passed in NormalisableRange's
    // constructor order, and a tenth field, if present, is the label.
    static const std::vector<ExpectedParameter> list = []
    {
        std::vector<ExpectedParameter> result;
        for (const auto& line : juce::StringArray::fromLines (runCli ({ "params" })))
        {
            auto fields = juce::StringArray::fromTokens (line, "\t", "");
            if (fields.size() < 9)
                continue;
            ExpectedParameter p;
            p.id = fields[1];
            p.name = fields[2];
            p.kind = fields[3];
            p.range = juce::NormalisableRange<float> (fields[4].getFloatValue(), fields[5].getFloatValue(),
                                                      fields[6].getFloatValue(), fields[7].getFloatValue());
            p.defaultValue = fields[8].getFloatValue();
            p.label = fields.size() > 9 ? fields[9] : juce::String();
            if (p.isChoice())
                p.choices = juce::StringArray::fromTokens (
                    p.kind.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false), "|", "");
            result.push_back (p);
        }
        return result;
    }();
    return list;
}

// Position in the CLI's list, found by linear search, or -1 when the ID is absent. The VST3 lookup
// in parameter() relies on this position matching the hosted index.
int expectedIndex (const juce::String& id)
{
    const auto& list = expectedParameters();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].id == id)
            return (int) i;
    return -1;
}

//==============================================================================
/** The formats and the plug-in's two descriptions, shared by every test. */
class Host
{
public:
    // A single Host, created on first call, so the bundles are scanned once and the descriptions
    // are shared by all tests.
    static Host& get()
    {
        static Host host;
        return host;
    }

    // maxBlock goes both to instance creation and to prepareToPlay. On failure a non-fatal test
    // failure is recorded and nullptr is returned, so each caller asserts on the result.
    std::unique_ptr<juce::AudioPluginInstance> create (Format format, int maxBlock = blockSize)
    {
        const auto& description = format == Format::vst3 ? vst3Description : lv2Description;
        juce::String error;
        auto instance = formats.createPluginInstance (description, rate, maxBlock, error);
        if (instance == nullptr)
        {
            ADD_FAILURE() << "cannot create the plug-in: " << error;
            return nullptr;
        }
        instance->setRateAndBufferSizeDetails (rate, maxBlock);
        instance->prepareToPlay (rate, maxBlock);
        return instance;
    }

private:
    Host()
    {
        // The manager takes ownership of both formats. The raw pointers are kept only for the
        // scanning calls below.
        auto* vst3 = new juce::VST3PluginFormat();
        auto* lv2 = new juce::LV2PluginFormat();
        formats.addFormat (vst3);
        formats.addFormat (lv2);

        juce::OwnedArray<juce::PluginDescription> found;
        // Only the first description found is used. If the bundle is missing, the description
        // stays default-constructed and create later fails.
        vst3->findAllTypesForFile (found, vst3Bundle.getFullPathName());
        if (!found.isEmpty())
            vst3Description = *found[0];

        found.clear();
        // The LV2 format has to search the bundle's parent folder first. After that,
        // findAllTypesForFile is given the plug-in URI, not a file path.
        lv2->searchPathsForPlugins (juce::FileSearchPath (lv2Bundle.getParentDirectory().getFullPathName()), true,
                                    false);
        lv2->findAllTypesForFile (found, KYREL_LV2_URI);
        if (!found.isEmpty())
            lv2Description = *found[0];
    }

    juce::AudioPluginFormatManager formats;
    juce::PluginDescription vst3Description, lv2Description;
};

/** The hosted parameter that stands for the plug-in's parameter with this ID. VST3 hosts keep
    the plug-in's order; JUCE's LV2 host sorts the parameters by URI, which ends in the ID. */
juce::AudioProcessorParameter* parameter (juce::AudioPluginInstance& instance, const juce::String& id)
{
    // Matching on ":" + id keeps one ID from matching another that merely ends the same way, so a
    // URI ending ":gain10" does not match "gain0". Nothing found gives nullptr.
    const auto& params = instance.getParameters();
    if (instance.getPluginDescription().pluginFormatName == "LV2")
    {
        for (auto* p : params)
            if (auto* withID = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
                if (withID->getParameterID().endsWith (":" + id))
                    return p;
        return nullptr;
    }
    // For VST3 the index in the CLI list is taken as the hosted index, with a bounds check.
    const auto index = expectedIndex (id);
    return index >= 0 && index < params.size() ? params[index] : nullptr;
}

/** The host's normalised value for a plain value: VST3 hosts use the plug-in's own mapping,
    JUCE's LV2 host maps the declared range linearly. */
float hostNormalised (juce::AudioPluginInstance& instance, const ExpectedParameter& expected, float plain)
{
    // The LV2 path ignores skew. For a declared range of 20 to 20000, a plain 1000 becomes (1000 -
    // 20) / 19980 ≈ 0.049 whatever the plug-in's own curve is.
    if (instance.getPluginDescription().pluginFormatName == "LV2" && !expected.isChoice() && !expected.isBool())
        return (plain - expected.range.start) / (expected.range.end - expected.range.start);
    return expected.normalised (plain);
}

void setPlain (juce::AudioPluginInstance& instance, const juce::String& id, float plain)
{
    auto* p = parameter (instance, id);
    // An ASSERT in a void helper only returns from setPlain. The calling test goes on, with the
    // failure recorded.
    ASSERT_NE (p, nullptr) << id;
    p->setValueNotifyingHost (hostNormalised (instance, expectedParameters()[(size_t) expectedIndex (id)], plain));
}

using Settings = std::vector<std::pair<juce::String, float>>;

// Settings are applied in list order, one host notification each.
void apply (juce::AudioPluginInstance& instance, const Settings& settings)
{
    for (const auto& [id, value] : settings)
        setPlain (instance, id, value);
}

juce::AudioBuffer<float> testSignal (int numSamples)
{
    juce::AudioBuffer<float> signal (2, numSamples);
    juce::Random random (7);
    for (int i = 0; i < numSamples; ++i)
    {
        const auto t = (double) i / rate;
        const auto tone = (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t));
        signal.setSample (0, i, tone + 0.1f * (random.nextFloat() - 0.5f));
        signal.setSample (1, i, 0.5f * tone + 0.1f * (random.nextFloat() - 0.5f));
    }
    return signal;
}

/** Runs the signal through the instance in blocks of the given size; the output replaces it. */
void processInBlocks (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& signal, int block)
{
    juce::MidiBuffer midi;
    for (int start = 0; start < signal.getNumSamples(); start += block)
    {
        // The last block may be short. 96000 samples in blocks of 512 give 187 full blocks and one
        // of 256.
        const auto n = std::min (block, signal.getNumSamples() - start);
        juce::AudioBuffer<float> view (signal.getArrayOfWritePointers(), 2, start, n);
        instance.processBlock (view, midi);
    }
}

// Checks both channels. Any non-finite sample returns infinity, so a tolerance check against it
// always fails.
float maxDifference (const juce::AudioBuffer<float>& a, int aStart, const juce::AudioBuffer<float>& b, int bStart,
                     int numSamples)
{
    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
        {
            const auto x = a.getSample (c, aStart + i), y = b.getSample (c, bStart + i);
            if (!std::isfinite (x) || !std::isfinite (y))
                return std::numeric_limits<float>::infinity();
            worst = std::max (worst, std::abs (x - y));
        }
    return worst;
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& signal)
{
    juce::WavAudioFormat wav;
    // The writer owns the file stream and is destroyed when this function returns. The arguments
    // are 48 kHz, two channels and 32 bits.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (signal, 0, signal.getNumSamples());
}

// Returns an empty buffer if the file cannot be opened, which the callers' sample-count check then
// catches.
juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::AudioFormatManager manager;
    manager.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (manager.createReaderFor (file));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> result ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&result, 0, (int) reader->lengthInSamples, 0, true, true);
    return result;
}

/** Counts value changes that reach the host. */
struct ChangeCounter : juce::AudioProcessorParameter::Listener
{
    int changes = 0;
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool) override {}
};

// Every TEST_P on this fixture runs once per format, with the suffix from formatName.
class HostedPlugin : public testing::TestWithParam<Format>
{
};

INSTANTIATE_TEST_SUITE_P (Formats, HostedPlugin, testing::Values (Format::vst3, Format::lv2), formatName);
} // namespace

//==============================================================================
TEST_P (HostedPlugin, ListsEveryParameterWithItsName)
{
    // The 1603 of the first release in their order, then "autoGain".
    ASSERT_EQ (expectedParameters().size(), 1604u);
    // Each hosted instance is prepared at 48 kHz with 512-sample blocks by Host::create.
    auto instance = Host::get().create (GetParam());
    ASSERT_NE (instance, nullptr);

    const auto& params = instance->getParameters();
    // At least as many as the CLI lists, since a host may add parameters of its own.
    ASSERT_GE (params.size(), 1604);
    // Anything a host adds of its own comes after the plug-in's parameters.
    for (const auto& expected : expectedParameters())
    {
        auto* p = parameter (*instance, expected.id);
        ASSERT_NE (p, nullptr) << expected.id;
        EXPECT_EQ (p->getName (100), expected.name) << expected.id;
    }
}

TEST_P (HostedPlugin, ValuesPrintAndReadBackThroughTheHost)
{
    auto instance = Host::get().create (GetParam());
    ASSERT_NE (instance, nullptr);
    int wrong = 0;

    for (size_t i = 0; i < expectedParameters().size(); ++i)
    {
        const auto& expected = expectedParameters()[i];
        auto* p = parameter (*instance, expected.id);
        ASSERT_NE (p, nullptr) << expected.id;
        // Each parameter is tested at range start, range end and default. Continuous ones also get
        // the plain value that lies at 0.37 of the plug-in's own mapping.
        std::vector<float> plains { expected.range.start, expected.range.end, expected.defaultValue };
        if (!expected.isChoice() && !expected.isBool())
            plains.push_back (expected.range.convertFrom0to1 (0.37f));

        for (const auto plain : plains)
        {
            const auto normalised = expected.normalised (plain);
            // The text comes from the host's parameter, and the host turns it back into a
            // normalised value.
            const auto text = p->getText (normalised, 100);
            const auto back = p->getValueForText (text);
            // Choices and bools go back to plain values through the count of steps. Bools have no
            // choice list, so std::max gives them one step, which maps 0..1 onto 0..1.
            const auto backPlain = expected.isChoice() || expected.isBool()
                                       ? back * (float) std::max (1, expected.choices.size() - 1)
                                       : expected.range.convertFrom0to1 (back);
            // At least one range step. With no step, 0.01 % of the value is used, so plain 1000
            // allows about 0.1.
            const auto tolerance = std::max (expected.range.interval, 1.0e-4f * std::abs (plain)) + 1.0e-6f;
            const bool ok = [&]
            {
                // A choice must print its own name and read back to the same index.
                if (expected.isChoice())
                    return text == expected.choices[juce::roundToInt (plain)] &&
                           juce::roundToInt (backPlain) == juce::roundToInt (plain);
                if (expected.isBool())
                    return p->getText (normalised, 100) == p->getText (back, 100);
                return std::abs (backPlain - plain) <= tolerance;
            }();
            // Every mismatch is counted, but only the first ten are reported, so a widespread
            // fault stays readable.
            if (!ok && ++wrong <= 10)
                ADD_FAILURE() << expected.id << " = " << plain << " prints as \"" << text << "\", reads back as "
                              << backPlain;
        }
    }
    EXPECT_EQ (wrong, 0);
}

TEST (HostedPluginUnits, VST3LabelsAndLV2UnitsMatchTheParameters)
{
    // Labels are read by index from the VST3 instance, which keeps the plug-in's parameter order.
    auto instance = Host::get().create (Format::vst3);
    ASSERT_NE (instance, nullptr);
    for (size_t i = 0; i < expectedParameters().size(); ++i)
        EXPECT_EQ (instance->getParameters()[(int) i]->getLabel(), expectedParameters()[i].label)
            << expectedParameters()[i].id;

    // JUCE's LV2 host shows no units, so read them where every LV2 host does: the bundle.
    const auto ttl = lv2Bundle.getChildFile ("dsp.ttl").loadFileAsString();
    // Only these labels map to an LV2 unit. Any other label must have no units:unit entry at all.
    const std::map<juce::String, juce::String> units { { "dB", "units:db" },
                                                       { "Hz", "units:hz" },
                                                       { "ms", "units:ms" } };
    for (const auto& expected : expectedParameters())
    {
        // An entry runs from "plug:<id>" at the end of a line to the next " .\n". The newline
        // after the ID keeps "gain1" from matching "gain10".
        const auto start = ttl.indexOf ("plug:" + expected.id + "\n");
        ASSERT_GE (start, 0) << expected.id;
        const auto entry = ttl.substring (start, ttl.indexOf (start, " .\n"));
        const auto unit = units.find (expected.label);
        if (unit != units.end())
            EXPECT_TRUE (entry.contains ("units:unit " + unit->second)) << expected.id;
        else
            EXPECT_FALSE (entry.contains ("units:unit")) << expected.id;
    }
}

//==============================================================================
struct RenderCase
{
    const char* name;
    Settings settings;
};

TEST_P (HostedPlugin, FreshInstanceSoundsLikeRender)
{
    // One entry turns on dynamics for band 2, so the comparison covers more than static filters.
    const Settings bands {
        { "output", -1.5f },    { "active0", 1 },       { "filterType0", 4 },
        { "filterSlope0", 3 },  { "frequency0", 8000 }, { "active1", 1 },
        { "frequency1", 1000 }, { "gain1", 6 },         { "q1", 2 },
        { "active2", 1 },       { "frequency2", 200 },  { "gain2", -4 },
        { "channelMode1", 1 },  { "dynamicEnabled2", 1 }, { "threshold2", -30 },
    };
    const std::vector<RenderCase> cases { { "bands at 1x", bands },
                                          { "one bell", { { "active5", 1 }, { "gain5", 9 } } } };

    // The input and the render go in a temporary folder, which is removed after all cases.
    auto folder = juce::File::createTempFile ("kyrel-host");
    ASSERT_TRUE (folder.createDirectory());
    const auto input = folder.getChildFile ("in.wav"), output = folder.getChildFile ("out.wav");
    const auto signal = testSignal (2 * (int) rate);
    writeWav (input, signal);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::StringArray args { "render", input.getFullPathName(), output.getFullPathName() };
        for (const auto& [id, value] : c.settings)
            args.addArray ({ "--set", id + "=" + juce::String (value) });
        // The check passes if the CLI printed anything or if the output file exists. The sample
        // count check below then confirms the render.
        ASSERT_TRUE (runCli (args).isNotEmpty() || output.existsAsFile());
        const auto rendered = readWav (output);
        ASSERT_EQ (rendered.getNumSamples(), signal.getNumSamples());

        auto instance = Host::get().create (GetParam());
        ASSERT_NE (instance, nullptr);
        apply (*instance, c.settings);
        // As a host does after loading a session: the settings are in place before playback.
        instance->releaseResources();
        instance->prepareToPlay (rate, blockSize);
        auto hosted = signal;
        processInBlocks (*instance, hosted, blockSize);

        const auto n = signal.getNumSamples() - firstComparedSample;
        // Every sample is compared, within 1e-6, over the full two seconds.
        EXPECT_LE (maxDifference (hosted, firstComparedSample, rendered, firstComparedSample, n), 1.0e-6f);
    }
    folder.deleteRecursively();
}

TEST_P (HostedPlugin, MoreFramesThanAnnouncedAreProcessedLikeAnnouncedBlocks)
{
    // Both instances get the same settings. Only the block size given to processBlock differs
    // between them.
    const Settings settings { { "active0", 1 }, { "gain0", 6 }, { "frequency0", 3000 }, { "oversampling", 1 } };
    auto announced = Host::get().create (GetParam(), 256);
    auto overrun = Host::get().create (GetParam(), 256);
    ASSERT_NE (announced, nullptr);
    ASSERT_NE (overrun, nullptr);
    apply (*announced, settings);
    apply (*overrun, settings);

    auto expected = testSignal (4096);
    auto actual = expected;
    processInBlocks (*announced, expected, 256);
    processInBlocks (*overrun, actual, 1024); // four times what it was prepared for

    // Blocks four times larger than announced must give exactly the same samples, not just close
    // ones.
    EXPECT_EQ (maxDifference (actual, 0, expected, 0, 4096), 0.0f);
}

TEST_P (HostedPlugin, StateCarriesIntoAFreshInstance)
{
    // The settings include oversampling, so restoring state must also bring back the same latency.
    const Settings settings { { "active3", 1 },     { "frequency3", 250 }, { "gain3", -7.5f },
                              { "filterType3", 1 }, { "oversampling", 2 }, { "output", 3 },
                              { "range3", 6 },      { "channelMode3", 2 }, { "dynamicEnabled3", 1 } };
    auto original = Host::get().create (GetParam());
    ASSERT_NE (original, nullptr);
    apply (*original, settings);
    // One block runs before the state is saved, so the state comes from an instance that has
    // already processed audio.
    auto warmUp = testSignal (blockSize);
    processInBlocks (*original, warmUp, blockSize);

    juce::MemoryBlock state;
    original->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    auto restored = Host::get().create (GetParam());
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (state.getData(), (int) state.getSize());
    auto afterRestore = testSignal (blockSize);
    processInBlocks (*restored, afterRestore, blockSize); // the plug-in reports its values

    // The host's own controls show the restored values, not the defaults.
    for (const auto& [id, value] : settings)
        EXPECT_NEAR (parameter (*restored, id)->getValue(), parameter (*original, id)->getValue(), 1.0e-5f) << id;

    // Both instances get identical input, since testSignal is deterministic.
    auto a = testSignal (8192), b = a;
    processInBlocks (*original, a, blockSize);
    processInBlocks (*restored, b, blockSize);
    // Latency is compared too, so the output match means the same alignment and not just the same
    // sound.
    EXPECT_EQ (restored->getLatencySamples(), original->getLatencySamples());
    EXPECT_LE (maxDifference (a, 0, b, 0, 8192), 1.0e-6f);
}

TEST_P (HostedPlugin, InstancesComeAndGoWhileThePluginsMessageThreadRuns)
{
    // Seeded, so the pauses between instances are the same on every run.
    juce::Random random (3);
    for (int i = 0; i < 16; ++i)
    {
        auto instance = Host::get().create (GetParam(), 256);
        ASSERT_NE (instance, nullptr);
        // Changed values keep the plug-in's parameter tree timer busy while the instance goes.
        for (int n = 0; n < 40; ++n)
            setPlain (*instance, "frequency" + juce::String (n), 100.0f + (float) (n * 37 + i));
        auto signal = testSignal (256);
        processInBlocks (*instance, signal, 256);
        // A pause of 0 to 119 ms varies how much work the plug-in's message thread has pending
        // when the instance is destroyed.
        juce::Thread::sleep (random.nextInt (120));
    }
}

TEST (HostedPluginTail, FollowsTheActiveBands)
{
    // VST3 only. The plug-in takes in parameter changes during processBlock, so a block runs after
    // each change before the tail is read.
    auto instance = Host::get().create (Format::vst3);
    ASSERT_NE (instance, nullptr);
    auto block = testSignal (blockSize);
    EXPECT_EQ (instance->getTailLengthSeconds(), 0.0);

    apply (*instance, { { "active0", 1 }, { "frequency0", 30 }, { "q0", 18 }, { "gain0", 24 } });
    processInBlocks (*instance, block, blockSize);
    EXPECT_GT (instance->getTailLengthSeconds(), 2.6);
    // Above the ringing measured for this band, and no more than 30 s.
    EXPECT_LE (instance->getTailLengthSeconds(), 30.0);

    setPlain (*instance, "active0", 0);
    processInBlocks (*instance, block, blockSize);
    // With its only band off, the instance must report no tail once a block has run.
    EXPECT_EQ (instance->getTailLengthSeconds(), 0.0);
}

TEST (HostedPluginLV2, BypassIsNotSentOnEveryRun)
{
    auto instance = Host::get().create (Format::lv2);
    ASSERT_NE (instance, nullptr);
    auto signal = testSignal (blockSize);
    // The listener is added only after this first run, so the initial values are not counted.
    processInBlocks (*instance, signal, blockSize); // the initial values arrive here

    ChangeCounter counter;
    parameter (*instance, "bypass")->addListener (&counter);
    for (int i = 0; i < 50; ++i)
        processInBlocks (*instance, signal, blockSize);
    parameter (*instance, "bypass")->removeListener (&counter);
    // Fifty more runs with no change must send no bypass change to the host.
    EXPECT_EQ (counter.changes, 0);
}

TEST (HostedPluginLV2, ReportsItsValuesToTheHost)
{
    auto instance = Host::get().create (Format::lv2);
    ASSERT_NE (instance, nullptr);
    ChangeCounter counter;
    // The listener is added before the first run, so the initial report is counted.
    parameter (*instance, "frequency0")->addListener (&counter);
    auto signal = testSignal (blockSize);
    processInBlocks (*instance, signal, blockSize);
    parameter (*instance, "frequency0")->removeListener (&counter);
    EXPECT_GE (counter.changes, 1) << "the first run reports the current values";
    // The reported value must equal the LV2 linear mapping of 1000 Hz for the list entry at index
    // 4.
    EXPECT_NEAR (parameter (*instance, "frequency0")->getValue(),
                 hostNormalised (*instance, expectedParameters()[4], 1000.0f), 1.0e-5f);
}
