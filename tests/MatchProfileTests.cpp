/*
 * Tests that a MatchProfile survives writing to XML and reading back, and that malformed elements
 * read as empty or lose only their temporal statistics. They also check how MatchEQ saves and
 * loads reference files and which messages it reports, that the fit method survives a state round
 * trip, and that a write failing partway leaves the old file alone. The helpers build one known
 * profile, compare profiles bit for bit, and shrink the process's file size limit to imitate a
 * full disk. Every test that touches engine fields directly holds engine->lock, as the engine's
 * own readers would.
 */
#include "MatchEQ.h"
#include "MatchTestHelpers.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/resource.h>

namespace
{
MatchEQ::Profile sampleProfile (bool withTemporal)
{
    // The many-digit slope gives bin values with no short decimal form, so a text round trip that
    // dropped digits would fail the memcmp in sameProfile; 12.288 is the profile's length in
    // seconds, which the temporal cases below compare against.
    auto p = match_test::makeProfile ([] (double f) { return -30.0 - 0.123456789 * std::log2 (f); }, 48000.0, 12.288);
    if (withTemporal)
        p.temporal = match_test::intermittentEverywhere (48000.0, 12.288);
    return p;
}

// Lets writes in this process run out of room after `bytes`, like a full disk, while alive.
struct FileSizeLimit
{
    // Only the soft limit is lowered and the hard limit is kept, so the destructor can raise it
    // back without privileges.
    explicit FileSizeLimit (rlim_t bytes)
    {
        getrlimit (RLIMIT_FSIZE, &previous);
        previousHandler = std::signal (SIGXFSZ, SIG_IGN); // a failed write, not a killed process
        rlimit limited = previous;
        limited.rlim_cur = bytes;
        setrlimit (RLIMIT_FSIZE, &limited);
    }

    // Restoring the limit before the handler means no write between the two steps can raise
    // SIGXFSZ while it is still ignored.
    ~FileSizeLimit()
    {
        setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }

    // Filled by getrlimit in the constructor and written back unchanged on destruction.
    rlimit previous {};
    void (*previousHandler) (int) = nullptr;
};

// memcmp demands identical bits in every array, which is stricter than a tolerance and catches any
// rounding in the text form; the scalars are compared with exact ==.
bool sameProfile (const MatchEQ::Profile& a, const MatchEQ::Profile& b)
{
    return a.valid == b.valid && std::memcmp (a.db, b.db, sizeof (a.db)) == 0 && a.sampleRate == b.sampleRate &&
           a.seconds == b.seconds && a.temporal.valid == b.temporal.valid &&
           std::memcmp (a.temporal.m, b.temporal.m, sizeof (a.temporal.m)) == 0 &&
           std::memcmp (a.temporal.r, b.temporal.r, sizeof (a.temporal.r)) == 0 &&
           std::memcmp (a.temporal.n, b.temporal.n, sizeof (a.temporal.n)) == 0 &&
           a.temporal.seconds == b.temporal.seconds && a.temporal.sampleRate == b.temporal.sampleRate;
}

} // namespace

// The round trip is tried with and without temporal statistics; a default profile must write a
// bare element, and both that element and a null pointer must read as invalid.
TEST (MatchProfile, WriteAndReadBackExactly)
{
    for (const bool withTemporal : { false, true })
    {
        const auto p = sampleProfile (withTemporal);
        const auto back = MatchProfile::fromXml (p.toXml ("Reference").get());
        EXPECT_TRUE (sameProfile (back, p));
    }

    const auto bare = MatchProfile().toXml ("Target");
    EXPECT_EQ (bare->getNumAttributes(), 0);
    EXPECT_EQ (bare->getNumChildElements(), 0);
    EXPECT_FALSE (MatchProfile::fromXml (bare.get()).valid);
    EXPECT_FALSE (MatchProfile::fromXml (nullptr).valid);
}

// Each case applies one edit to a fresh XML of a full profile: a fault in the main element or its
// bins empties the whole profile, while a fault inside Temporal only drops the statistics and
// keeps the spectrum.
TEST (MatchProfile, MalformedElementsReadEmptyOrWithoutStatistics)
{
    // The three outcomes map onto the two checks in the loop: valid is false only for empty, and
    // temporal.valid is true only for validWithTemporal.
    enum Outcome
    {
        empty,
        validWithoutTemporal,
        validWithTemporal
    };

    using Edit = std::function<void (juce::XmlElement&)>;
    auto temporal = [] (juce::XmlElement& x) { return x.getChildByName ("Temporal"); };
    // Removes the first `count` children with the tag and deletes them; the "127 bins" and "47 T"
    // cases use it to go one under the expected count.
    auto removeChildren = [] (juce::XmlElement& parent, const char* tag, int count)
    {
        for (int i = 0; i < count; ++i)
            parent.removeChildElement (parent.getChildByName (tag), true);
    };

    struct Case
    {
        const char* name;
        Edit edit;
        Outcome expected;
    };

    // The cases pin the limits from both sides: exactly 128 bins, db rejected at -200.5 and 100.5
    // but -200 accepted, seconds rejected at 0.9 and 15.1, rates rejected at 7999 and 768001, and
    // exactly 48 T points. Tag names match in any case, attribute names do not, and "1.9" reads as
    // version 1.
    const Case cases[] = {
        { "untouched", [] (juce::XmlElement&) {}, validWithTemporal },
        { "version 2", [] (juce::XmlElement& x) { x.setAttribute ("version", 2); }, empty },
        { "no version", [] (juce::XmlElement& x) { x.removeAttribute ("version"); }, empty },
        { "VERSION in capitals",
          [] (juce::XmlElement& x)
          {
              // Removing the lower case attribute first makes sure only the capitalised name is
              // left, which must not count as a version.
              x.removeAttribute ("version");
              x.setAttribute ("VERSION", 1);
          },
          empty },
        { "version 1.9 reads as 1", [] (juce::XmlElement& x) { x.setAttribute ("version", "1.9"); },
          validWithTemporal },
        { "127 bins", [&] (juce::XmlElement& x) { removeChildren (x, "Bin", 1); }, empty },
        { "129 bins", [] (juce::XmlElement& x) { x.createNewChildElement ("Bin")->setAttribute ("db", -10.0); },
          empty },
        { "bin tags in any case",
          [] (juce::XmlElement& x)
          {
              // Renaming every bin shows that bins are found by tag regardless of case.
              for (auto* bin : x.getChildWithTagNameIterator ("Bin"))
                  bin->setTagName ("bIN");
          },
          validWithTemporal },
        { "db -200.5", [] (juce::XmlElement& x) { x.getChildElement (5)->setAttribute ("db", -200.5); }, empty },
        { "db 100.5", [] (juce::XmlElement& x) { x.getChildElement (5)->setAttribute ("db", 100.5); }, empty },
        { "db nan", [] (juce::XmlElement& x) { x.getChildElement (5)->setAttribute ("db", "nan"); }, empty },
        { "db missing", [] (juce::XmlElement& x) { x.getChildElement (5)->removeAttribute ("db"); }, empty },
        { "db -200 is the floor", [] (juce::XmlElement& x) { x.getChildElement (5)->setAttribute ("db", -200.0); },
          validWithTemporal },
        { "seconds 0.9", [] (juce::XmlElement& x) { x.setAttribute ("seconds", 0.9); }, empty },
        { "seconds 15.1", [] (juce::XmlElement& x) { x.setAttribute ("seconds", 15.1); }, empty },
        { "seconds inf", [] (juce::XmlElement& x) { x.setAttribute ("seconds", "inf"); }, empty },
        { "sampleRate 7999", [] (juce::XmlElement& x) { x.setAttribute ("sampleRate", 7999.0); }, empty },
        { "sampleRate 768001", [] (juce::XmlElement& x) { x.setAttribute ("sampleRate", 768001.0); }, empty },
        { "unknown children are skipped", [] (juce::XmlElement& x) { x.createNewChildElement ("Note"); },
          validWithTemporal },
        { "temporal tag in lower case", [&] (juce::XmlElement& x) { temporal (x)->setTagName ("temporal"); },
          validWithTemporal },
        { "47 T", [&] (juce::XmlElement& x) { removeChildren (*temporal (x), "T", 1); }, validWithoutTemporal },
        { "49 T",
          [&] (juce::XmlElement& x)
          { temporal (x)->addChildElement (new juce::XmlElement (*temporal (x)->getChildElement (0))); },
          validWithoutTemporal },
        { "temporal seconds 2.99", [&] (juce::XmlElement& x) { temporal (x)->setAttribute ("seconds", 2.99); },
          validWithoutTemporal },
        { "temporal seconds above the profile's",
          [&] (juce::XmlElement& x) { temporal (x)->setAttribute ("seconds", 12.288 + 0.02); }, validWithoutTemporal },
        { "temporal rate 1 Hz off", [&] (juce::XmlElement& x) { temporal (x)->setAttribute ("sampleRate", 48001.0); },
          validWithoutTemporal },
        { "temporal points 47", [&] (juce::XmlElement& x) { temporal (x)->setAttribute ("points", 47); },
          validWithoutTemporal },
        { "temporal version 2", [&] (juce::XmlElement& x) { temporal (x)->setAttribute ("version", 2); },
          validWithoutTemporal },
        { "r negative", [&] (juce::XmlElement& x) { temporal (x)->getChildElement (3)->setAttribute ("r", -0.1); },
          validWithoutTemporal },
        { "m -201", [&] (juce::XmlElement& x) { temporal (x)->getChildElement (3)->setAttribute ("m", -201.0); },
          validWithoutTemporal },
        { "n beyond the frames of the capture",
          [&] (juce::XmlElement& x) { temporal (x)->getChildElement (3)->setAttribute ("n", 9218.0); },
          validWithoutTemporal },
        { "n missing", [&] (juce::XmlElement& x) { temporal (x)->getChildElement (3)->removeAttribute ("n"); },
          validWithoutTemporal },
        { "temporal without children", [&] (juce::XmlElement& x) { temporal (x)->deleteAllChildElements(); },
          validWithoutTemporal },
    };

    // A fresh XML per case keeps one edit from leaking into the next.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto xml = sampleProfile (true).toXml ("Reference");
        c.edit (*xml);
        const auto p = MatchProfile::fromXml (xml.get());
        EXPECT_EQ (p.valid, c.expected != empty);
        EXPECT_EQ (p.temporal.valid, c.expected == validWithTemporal);
    }
}

// Saving needs a learned reference; the saved file must start with an XML header ending in CRLF,
// use the KyrelEQReference root at version 1, and contain no bare LF.
TEST (MatchProfile, ReferenceFilesSaveAndLoadWithTheirMessages)
{
    const kyrel_test::TempDir tmp;
    const auto file = tmp / "Reference.kyeqref";
    auto engine = std::make_unique<MatchEQ>();

    // With no reference learned the save fails with this message and must not create a file.
    EXPECT_EQ (engine->saveReferenceFile (file).getErrorMessage(), "Learn a reference first.");
    EXPECT_FALSE (file.exists());

    {
        const juce::ScopedLock sl (engine->lock);
        engine->referenceProfile = sampleProfile (true);
    }
    EXPECT_TRUE (engine->saveReferenceFile (file).wasOk());
    const auto text = file.loadFileAsString();
    const juce::String header ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
    EXPECT_TRUE (text.startsWith (header));
    EXPECT_TRUE (text.substring (header.length()).trimStart().startsWith ("<KyrelEQReference version=\"1\""));
    // After dropping every CRLF pair, any '\n' left would be a bare line feed, so every line ends
    // in CRLF.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));

    // A parent that is a file cannot hold the reference.
    EXPECT_EQ (engine->saveReferenceFile (file.getChildFile ("x.kyeqref")).getErrorMessage(),
               "Could not save reference file.");

    // Loading replaces the reference, keeps the target and ends a running capture.
    auto other = std::make_unique<MatchEQ>();
    // A target is set and a target capture started before loading, to show that loading keeps the
    // target but ends the capture.
    const auto previousTarget = sampleProfile (false);
    {
        const juce::ScopedLock sl (other->lock);
        other->targetProfile = previousTarget;
    }
    other->startCapture (MatchEQ::Capture::target);
    EXPECT_TRUE (other->loadReferenceFile (file).wasOk());
    {
        const juce::ScopedLock sl (other->lock);
        EXPECT_TRUE (sameProfile (other->referenceProfile, sampleProfile (true)));
        EXPECT_TRUE (sameProfile (other->targetProfile, previousTarget));
        EXPECT_EQ (other->captureKind, MatchEQ::Capture::none);
        EXPECT_EQ (other->statusMessage, "Reference loaded. Learn target or apply Match.");
    }
}

TEST (MatchProfile, InvalidReferenceFilesChangeNothing)
{
    const kyrel_test::TempDir tmp;
    const auto& dir = tmp.dir;
    const auto valid = sampleProfile (false).toXml ("KyrelEQReference")->toString();

    // Pads a document with a trailing comment to exactly `size` bytes.
    auto padded = [&] (int size)
    {
        // The total is head bytes + (size - head bytes - 3) x's + 3 for "-->", so a request of
        // 131072 yields a file of exactly 131072 bytes, the largest size accepted.
        const auto head = valid + "<!--";
        return head + juce::String::repeatedString ("x", size - static_cast<int> (head.getNumBytesAsUTF8()) - 3) +
               "-->";
    };

    struct Case
    {
        const char* name;
        juce::String content;
        const char* error; // null when the file loads
    };

    // The cases show the root tag is matched without regard to case, and that a readable document
    // whose profile is invalid gets the same message as text that is not XML at all.
    const Case cases[] = {
        { "exactly the size limit", padded (131072), nullptr },
        { "one byte over", padded (131073), "Reference file is too large." },
        { "root tag in other case", valid.replace ("KyrelEQReference", "kyreleqreference"), nullptr },
        { "wrong root tag", valid.replace ("KyrelEQReference", "Reference"), "Invalid Kyrel EQ reference file." },
        { "not XML", "garbage \x01\x02", "Invalid Kyrel EQ reference file." },
        { "empty file", "", "Invalid Kyrel EQ reference file." },
        { "truncated", valid.substring (0, valid.length() / 2), "Invalid Kyrel EQ reference file." },
        { "invalid profile", valid.replace ("version=\"1\"", "version=\"7\""), "Invalid Kyrel EQ reference file." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = dir.getChildFile ("case.kyeqref");
        // With the two false flags and a null line ending, the content is written as given, so the
        // byte counts from padded hold on disk.
        ASSERT_TRUE (file.replaceWithText (c.content, false, false, nullptr));

        // A new engine per case means a rejected file must leave the default state, including the
        // default status message, untouched.
        auto engine = std::make_unique<MatchEQ>();
        const auto result = engine->loadReferenceFile (file);
        const bool shouldLoad = c.error == nullptr;
        EXPECT_EQ (result.wasOk(), shouldLoad);
        EXPECT_EQ (result.getErrorMessage(), juce::String (shouldLoad ? "" : c.error));

        const juce::ScopedLock sl (engine->lock);
        EXPECT_EQ (engine->referenceProfile.valid, shouldLoad);
        if (!shouldLoad)
        {
            EXPECT_EQ (engine->statusMessage, "Learn a reference, then learn the destination track.");
        }
    }

    // Both a missing file and a directory fail with the same message as a malformed file.
    auto engine = std::make_unique<MatchEQ>();
    EXPECT_EQ (engine->loadReferenceFile (dir.getChildFile ("missing.kyeqref")).getErrorMessage(),
               "Invalid Kyrel EQ reference file.");
    EXPECT_EQ (engine->loadReferenceFile (dir).getErrorMessage(), "Invalid Kyrel EQ reference file.");
}

// The state stores the fit method as a "fit" attribute; on restore the value is matched without
// regard to case, and a missing or unknown value falls back to classic.
TEST (MatchProfile, TheFitChoiceIsSavedAndOlderStatesLoadAsClassic)
{
    auto engine = std::make_unique<MatchEQ>();
    {
        const juce::ScopedLock sl (engine->lock);
        engine->settings.method = MatchFit::Method::precise;
    }
    const auto xml = engine->createStateXml();
    EXPECT_EQ (xml->getStringAttribute ("fit"), "precise");

    const struct
    {
        const char* fit; // null: a state saved before the choice existed
        MatchFit::Method expected;
    } cases[] = { { "precise", MatchFit::Method::precise },
                  { "PRECISE", MatchFit::Method::precise },
                  { "classic", MatchFit::Method::classic },
                  { nullptr, MatchFit::Method::classic },
                  { "exact", MatchFit::Method::classic } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fit == nullptr ? "none" : c.fit);
        // The same XML is reused, and each case rewrites or removes only the fit attribute.
        if (c.fit == nullptr)
            xml->removeAttribute ("fit");
        else
            xml->setAttribute ("fit", c.fit);

        auto other = std::make_unique<MatchEQ>();
        EXPECT_TRUE (other->restoreState (xml.get()).wasOk());
        const juce::ScopedLock sl (other->lock);
        EXPECT_EQ (other->settings.method, c.expected);
    }

    auto other = std::make_unique<MatchEQ>();
    // Restoring from a null element must report failure instead of quietly keeping the defaults.
    EXPECT_TRUE (other->restoreState (nullptr).failed());
}

TEST (MatchProfile, AFailedReferenceWriteIsAnErrorAndKeepsTheOldFile)
{
    const kyrel_test::TempDir tmp;
    const auto file = tmp / "Reference.kyeqref";
    auto engine = std::make_unique<MatchEQ>();
    {
        const juce::ScopedLock sl (engine->lock);
        engine->referenceProfile = sampleProfile (true);
    }
    ASSERT_TRUE (engine->saveReferenceFile (file).wasOk());
    const auto good = file.loadFileAsString();

    {
        const juce::ScopedLock sl (engine->lock);
        // The reference is changed after the good save, so a write that got through would change
        // the file, and the comparison below proves the old text is still there.
        engine->referenceProfile = sampleProfile (false);
    }

    // A room of 0, 100 bytes, or about half the good file makes the write fail at the start, early
    // on, or midway.
    for (const rlim_t room : { rlim_t (0), rlim_t (100), static_cast<rlim_t> (good.length() / 2) })
    {
        SCOPED_TRACE (static_cast<int> (room));
        juce::Result result = juce::Result::ok();
        {
            // The limit is lifted when this scope ends, before the file is read back for the
            // checks.
            const FileSizeLimit diskFull (room);
            result = engine->saveReferenceFile (file);
        }
        EXPECT_EQ (result.getErrorMessage(), "Could not save reference file.");
        EXPECT_EQ (file.loadFileAsString(), good);
        // Only the reference file may remain, so any temporary file used while writing must have
        // been removed when the write failed.
        EXPECT_EQ (tmp.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1); // no temporary left
    }
}
