// Untrusted XML: the depth guard in front of JUCE's recursive parser, and every path that reads
// XML from outside (host state, reference file, the command line's state and reference).
#include "CliSupport.h"
#include "MatchEQ.h"
#include "MatchTestHelpers.h"
#include "PluginProcessor.h"
#include "SafeXml.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

using kyrel_test::TempDir;

namespace
{
// Far deeper than JUCE's parser survives on an 8 MB stack.
constexpr int crushingDepth = 100000;

juce::String repeated (const char* text, int times)
{
    return juce::String::repeatedString (text, times);
}

/** Text from raw bytes, as a state blob's text is made (no check that they are UTF-8). */
juce::String fromBytes (const std::string& bytes)
{
    return juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size()));
}

juce::MemoryBlock blobOfText (const juce::String& text, juce::uint32 declaredLength, juce::uint32 magic = 0x21324356)
{
    juce::MemoryOutputStream out;
    out.writeInt (static_cast<int> (magic));
    out.writeInt (static_cast<int> (declaredLength));
    out << text;
    out.writeByte (0);
    return out.getMemoryBlock();
}

juce::MemoryBlock blobOfText (const juce::String& text)
{
    return blobOfText (text, static_cast<juce::uint32> (text.getNumBytesAsUTF8()));
}

juce::String stateText (KyrelAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8,
                                   static_cast<int> (block.getSize()) - 9);
}

/** A processor state with both profiles learned, the target with temporal statistics: the
    deepest document we write (PARAMETERS > MatchEQ > Target > Temporal > T). */
juce::String deepestRealState()
{
    KyrelAudioProcessor p;
    auto profile = match_test::makeProfile ([] (double f) { return -30.0 - std::log2 (f); });
    const juce::ScopedLock sl (p.matchEQ.lock);
    p.matchEQ.referenceProfile = profile;
    profile.temporal = match_test::intermittentEverywhere();
    p.matchEQ.targetProfile = profile;
    return stateText (p);
}

// An element nesting `levels` deep, closed again.
juce::String nested (int levels, const char* leaf = "")
{
    return repeated ("<a>", levels - 1) + "<a>" + leaf + "</a>" + repeated ("</a>", levels - 1);
}
} // namespace

//==============================================================================
TEST (SafeXml, AcceptsOurDocumentsAndOrdinaryXml)
{
    const auto state = deepestRealState();
    ASSERT_TRUE (state.contains ("<T "));

    struct Case
    {
        const char* name;
        juce::String text;
    };

    const Case cases[] = {
        { "processor state", state },
        { "reference file",
          match_test::makeProfile ([] (double) { return -20.0; }).toXml ("KyrelEQReference")->toString() },
        { "as deep as allowed", nested (SafeXml::maxDepth) },
        { "leaf as deep as allowed",
          repeated ("<a>", SafeXml::maxDepth - 1) + "<b x='1'/>" + repeated ("</a>", SafeXml::maxDepth - 1) },
        // Markup inside comments, CDATA, processing instructions, quoted values and the DOCTYPE
        // is not nesting, and "/>" or ">" inside a value ends no tag.
        { "markup that is not markup",
          "<?xml version=\"1.0\"?>\n<?pi <a><a> ?><!-- <a><a><a> -->\n<!DOCTYPE r [ <!ELEMENT r ANY> ]>\n"
          "<r x=\"<a>/>\" y='\"><a>'><!-- </r> --><![CDATA[<a><a></r>]]>text &lt;a&gt; &#60;&#x3C;</r>" },
        { "attributes spaced, commented and single-quoted", "<r  a = 'v' <!-- c --> b=\"w\"\t/>" },
        { "entities in any letter case", "<r a=\"&AMP;&Quot;&apos;\">&LT;&gt;&#000000000065;&#x0000FFFF;</r>" },
        { "UTF-8 text", juce::String (juce::CharPointer_UTF8 ("<r a=\"\xc3\xa9\xe2\x82\xac\">\xf0\x9f\x8e\x9b</r>")) },
        // JUCE reads nothing after the root element; neither does the scan.
        { "anything after the root", "<r/><<<" + repeated ("<a>", crushingDepth) + fromBytes ("&bogus;\xff") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_TRUE (SafeXml::isSafeToParse (c.text));
        const auto safe = SafeXml::parse (c.text);
        const auto plain = juce::parseXML (c.text);
        ASSERT_NE (safe, nullptr);
        ASSERT_NE (plain, nullptr);
        EXPECT_TRUE (safe->isEquivalentTo (plain.get(), false));
    }
}

// Apart from the two one level past the limit, each of these overflows the stack in JUCE's
// parser, several although a scan that only counts tags outside comments and quotes finds
// them shallow.
TEST (SafeXml, RefusesDeepNestingHoweverItIsWritten)
{
    const auto deep = repeated ("<a>", crushingDepth);
    std::string overlong = "<r>", strayLead = "<r>\xf0\x90<!--";
    for (int i = 0; i < crushingDepth; ++i)
    {
        overlong += "\xc0\xbc"
                    "a>"; // an overlong '<', which JUCE decodes as '<'
        strayLead += "<a>";
    }
    strayLead += "-->"; // JUCE steps over "\xf0\x90<!" as one character and opens every <a>

    struct Case
    {
        const char* name;
        juce::String text;
    };

    const Case cases[] = {
        { "unclosed", "<r>" + deep },
        { "closed again", nested (crushingDepth) },
        { "one level too deep", nested (SafeXml::maxDepth + 1) },
        { "leaf one level too deep", nested (SafeXml::maxDepth, "<b/>") },
        { "between comments", "<r>" + repeated ("<a><!-- -> --><?p?>", crushingDepth) },
        { "under a DOCTYPE", "<!DOCTYPE r [ <!ENTITY x \"<>\"> ]><r>" + deep },
        // An unknown entity makes JUCE jump to the next ';', over a comment's start...
        { "entity jumping a comment", "<r>&x<!--;" + deep + "-->" },
        // ...or out of a quoted value, so what looks quoted is read as elements.
        { "entity jumping a quote", "<r a=\"&x\" ;\">" + deep + "\"/>" },
        // A DTD entity expands to markup that is parsed where it is used.
        { "DTD entity", "<!DOCTYPE r [ <!ENTITY e \"" + deep + "\"> ]><r>&e;</r>" },
        // JUCE ends a tag at an unquoted value and reads the rest as content.
        { "unquoted value", "<r><b a=b\">" + deep + "\"/></r>" },
        { "space after '<'", "<r>" + repeated ("< a>", crushingDepth) },
        { "overlong UTF-8", fromBytes (overlong) },
        { "truncated UTF-8 sequence", fromBytes (strayLead) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_FALSE (SafeXml::isSafeToParse (c.text));
        EXPECT_EQ (SafeXml::parse (c.text), nullptr);
    }
}

TEST (SafeXml, RefusesBrokenDocuments)
{
    enum class Juce
    {
        refuses,
        parses,
        hangs
    };

    const std::pair<const char*, Juce> cases[] = {
        { "", Juce::refuses },
        { "plain text", Juce::refuses },
        { "<r>", Juce::refuses },
        { "<r><a></r>", Juce::refuses },
        { "<r x=\"1></r>", Juce::refuses },
        { "<r><!-- </r>", Juce::refuses },
        { "<!DOCTYPE r <r/>", Juce::refuses },
        { "<!-- <r/>", Juce::refuses },
        { "<r x/>", Juce::refuses },
        { "<r&amp;/>", Juce::refuses },
        // JUCE makes something of these that the scan does not follow.
        { "<r></", Juce::parses },
        { "<r a=b/>", Juce::parses },
        { "<r>&unknown;</r>", Juce::parses },
        { "<r>&#x123456789;</r>", Juce::parses },
        // JUCE rolls back over the instruction to read the text, and stops there again.
        { "<r>text<?pi?>more</r>", Juce::hangs },
    };

    for (const auto& [text, juce] : cases)
    {
        SCOPED_TRACE (text);
        EXPECT_FALSE (SafeXml::isSafeToParse (text));
        EXPECT_EQ (SafeXml::parse (text), nullptr);
        if (juce != Juce::hangs)
        {
            EXPECT_EQ (juce::parseXML (text) != nullptr, juce == Juce::parses);
        }
    }
}

TEST (SafeXml, BinaryStatesReadAsJuceReadsThem)
{
    const auto state = deepestRealState();
    const auto stateBytes = static_cast<juce::uint32> (state.getNumBytesAsUTF8());
    const auto good = blobOfText (state);

    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
        bool readable;
    };

    const Case cases[] = {
        { "as written", good, true },
        { "declared longer than the block", blobOfText (state, stateBytes + 1000), true },
        { "declared up to the root's end", blobOfText (state + "trailing junk", stateBytes), true },
        { "declared shorter than the text", blobOfText (state, stateBytes / 2), false },
        { "declared length 0", blobOfText (state, 0), false },
        { "declared length 2^31", blobOfText (state, 0x80000000u), false },
        { "wrong magic", blobOfText (state, stateBytes, 0x21324357), false },
        { "nine bytes", juce::MemoryBlock (good.getData(), 9), false },
        { "eight bytes", juce::MemoryBlock (good.getData(), 8), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto size = static_cast<int> (c.block.getSize());
        const auto ours = SafeXml::fromBinary (c.block.getData(), size);
        const auto juces = juce::AudioProcessor::getXmlFromBinary (c.block.getData(), size);
        ASSERT_EQ (ours != nullptr, c.readable);
        ASSERT_EQ (juces != nullptr, c.readable);
        if (c.readable)
        {
            EXPECT_TRUE (ours->isEquivalentTo (juces.get(), false));
        }
    }

    EXPECT_EQ (SafeXml::fromBinary (nullptr, 100), nullptr);
    const auto deep = blobOfText ("<r>" + repeated ("<a>", crushingDepth));
    EXPECT_EQ (SafeXml::fromBinary (deep.getData(), static_cast<int> (deep.getSize())), nullptr);
}

//==============================================================================
// The paths that read XML from outside, each with a document that crashed or hung it.

TEST (UntrustedXml, HostStatesThatWouldCrashOrHangAreIgnored)
{
    const std::pair<const char*, juce::String> cases[] = {
        { "nested too deep", "<PARAMETERS>" + repeated ("<a>", crushingDepth) },
        { "instruction before text", "<PARAMETERS>x<?pi?>y</PARAMETERS>" },
    };

    for (const auto& [name, text] : cases)
    {
        SCOPED_TRACE (name);
        auto p = kyrel_test::makePreparedProcessor();
        p->addBand (440.0f);
        kyrel_test::setParam (*p, "gain0", -6.0f);
        p->selectedBand = 30;

        const auto blob = blobOfText (text);
        p->setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));

        EXPECT_EQ (kyrel_test::plainValue (*p, "gain0"), -6.0f);
        EXPECT_EQ (p->getActiveBandSlots(), std::vector<int> { 0 });
        EXPECT_EQ (p->selectedBand.load(), 0);
    }
}

TEST (UntrustedXml, DeepReferenceFileWithinTheSizeLimitIsInvalid)
{
    const TempDir tmp;
    const auto file = tmp / "deep.kyeqref";
    const auto text = "<KyrelEQReference version=\"1\">" + repeated ("<a>", 43000);
    ASSERT_LE (text.getNumBytesAsUTF8(), static_cast<size_t> (MatchEQ::maxReferenceFileBytes));
    ASSERT_TRUE (file.replaceWithText (text));

    MatchEQ::Profile profile;
    EXPECT_EQ (MatchProfile::readReferenceFile (file, profile).getErrorMessage(), "Invalid Kyrel EQ reference file.");
    EXPECT_FALSE (profile.valid);
}

TEST (UntrustedXml, CommandLineRefusesDeepStateAndReference)
{
    const TempDir tmp;
    juce::AudioBuffer<float> audio (1, 48000);
    audio.clear();
    ASSERT_EQ (kyrel::cli::writeWavFile (tmp / "in.wav", audio, 48000.0, 16), "");

    const auto stateBlob = blobOfText ("<PARAMETERS>" + repeated ("<a>", crushingDepth));
    ASSERT_TRUE ((tmp / "deep.state").replaceWithData (stateBlob.getData(), stateBlob.getSize()));
    ASSERT_TRUE ((tmp / "deep.kyeqref").replaceWithText ("<KyrelEQReference>" + repeated ("<a>", 43000)));

    auto path = [&] (const char* name) { return (tmp / name).getFullPathName(); };
    const std::pair<juce::StringArray, juce::String> cases[] = {
        { { "render", path ("in.wav"), path ("out.wav"), "--state", path ("deep.state") },
          "kyrel-eq: '" + path ("deep.state") + "' is not a Kyrel EQ state file" },
        { { "match", "--reference", path ("deep.kyeqref"), "--target", path ("in.wav"), "--render", path ("out.wav") },
          "kyrel-eq: Invalid Kyrel EQ reference file." },
    };

    for (const auto& [args, message] : cases)
    {
        SCOPED_TRACE (args[0]);
        const auto run = kyrel_test::runCli (args, juce::ChildProcess::wantStdErr);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_EQ (run.output.trim(), message);
        EXPECT_FALSE ((tmp / "out.wav").exists());
    }
}
