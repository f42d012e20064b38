/*
 * Stores a learned spectrum profile as XML and as a reference file on disk, and reads both back
 * with every field range-checked. toXml writes the 128 point levels and, when present, the 48-band
 * temporal statistics, using attributes that read back to the same doubles. fromXml rejects the
 * whole profile for any bad spectrum field, but only drops the temporal part when that part alone
 * is bad. writeReferenceFile writes the XML text to a hidden temporary file beside the
 * destination, checks its size, then renames it over the destination. readReferenceFile bounds the
 * read, parses through SafeXml and requires the expected root tag before handing the element to
 * fromXml.
 */
#include "match/MatchProfile.h"

#include "SafeXml.h"

#include <cmath>

#if !JUCE_WINDOWS
#include <sys/stat.h>
#endif

namespace
{
// Bounds each temporal band's count n: a band can hold at most one count per 64-sample frame of
// the analysed span.
constexpr int statisticsFrameLength = 64; // samples per temporal statistics frame

// Uses a closed range; NaN and infinities always fail.
bool isFiniteIn (double v, double lo, double hi) noexcept
{
    return std::isfinite (v) && v >= lo && v <= hi;
}

// JUCE's double attribute text keeps 16 significant digits, which does not always read back to
// the same double; fall back to 17 digits when it would not, so saved profiles restore exactly.
void setExactAttribute (juce::XmlElement& xml, const char* name, double value)
{
    xml.setAttribute (name, value);
    // The isfinite guard matters because NaN never compares equal to itself, so without it every
    // NaN would be rewritten for nothing.
    if (std::isfinite (value) && xml.getDoubleAttribute (name) != value)
        xml.setAttribute (name, juce::String (value, 16, true));
}

// Renaming over a device node, a FIFO or a folder would replace it with a regular file.
bool isSomethingOtherThanAFile (const juce::File& file)
{
#if JUCE_WINDOWS
    return file.isDirectory();
#else
    // lstat judges a symbolic link itself rather than its target. A path that does not exist makes
    // lstat fail, so it counts as writable.
    struct stat info;
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && !S_ISREG (info.st_mode) &&
           !S_ISLNK (info.st_mode);
#endif
}
} // namespace

double MatchProfile::pointFrequency (int j) noexcept
{
    // Example: j = 0 gives 20 Hz, j = 127 gives 20 kHz, and the midpoint j = 63.5 gives about 632
    // Hz.
    return 20.0 * std::pow (1000.0, j / 127.0);
}

double MatchProfile::bandFrequency (int k) noexcept
{
    // Covers the same 20 Hz to 20 kHz span as the points, but in 48 coarser steps: k = 0 gives 20
    // Hz and k = 47 gives 20 kHz.
    return 20.0 * std::pow (1000.0, k / 47.0);
}

juce::XmlElement* MatchProfile::firstChildIgnoringCase (const juce::XmlElement* parent, juce::StringRef tag) noexcept
{
    if (parent == nullptr)
        return nullptr;

    for (auto* child : parent->getChildIterator())
        if (child->getTagName().equalsIgnoreCase (tag))
            return child;

    return nullptr;
}

std::unique_ptr<juce::XmlElement> MatchProfile::toXml (const char* tagName) const
{
    auto xml = std::make_unique<juce::XmlElement> (tagName);

    // Without a version attribute, fromXml reads this bare element back as an empty profile.
    if (!valid)
        return xml;

    xml->setAttribute ("version", 1);
    setExactAttribute (*xml, "sampleRate", sampleRate);
    setExactAttribute (*xml, "seconds", seconds);

    for (int j = 0; j < numPoints; ++j)
        setExactAttribute (*xml->createNewChildElement ("Bin"), "db", db[j]);

    if (temporal.valid)
    {
        auto* t = xml->createNewChildElement ("Temporal");
        t->setAttribute ("version", 1);
        setExactAttribute (*t, "sampleRate", temporal.sampleRate);
        setExactAttribute (*t, "seconds", temporal.seconds);
        // Records the band count, so a reader expecting a different count rejects the temporal
        // block.
        t->setAttribute ("points", numTemporalBands);

        for (int k = 0; k < numTemporalBands; ++k)
        {
            auto* band = t->createNewChildElement ("T");
            setExactAttribute (*band, "m", temporal.m[k]);
            setExactAttribute (*band, "r", temporal.r[k]);
            setExactAttribute (*band, "n", temporal.n[k]);
        }
    }

    return xml;
}

MatchProfile MatchProfile::fromXml (const juce::XmlElement* element)
{
    MatchProfile profile;

    // Every early return gives a default profile, never the partly filled local one.
    if (element == nullptr || !element->hasAttribute ("version") || element->getIntAttribute ("version") != 1)
        return {};

    profile.sampleRate = element->getDoubleAttribute ("sampleRate", 0.0);
    profile.seconds = element->getDoubleAttribute ("seconds", 0.0);

    if (!isFiniteIn (profile.sampleRate, 8000.0, 768000.0) || !isFiniteIn (profile.seconds, 1.0, 15.0))
        return {};

    int bins = 0;

    for (auto* child : element->getChildIterator())
    {
        if (!child->getTagName().equalsIgnoreCase ("Bin"))
            continue;

        const double db = child->getDoubleAttribute ("db", -999.0);
        // A 129th Bin or an out-of-range level rejects the whole profile. Children with other tags
        // are skipped.
        if (bins == numPoints || !isFiniteIn (db, -200.0, 100.0))
            return {};

        profile.db[bins++] = db;
    }

    if (bins != numPoints)
        return {};

    // From here on, every failure returns the valid spectrum without temporal statistics.
    profile.valid = true;

    const auto* temporal = firstChildIgnoringCase (element, "Temporal");
    if (temporal == nullptr)
        return profile;

    const double sampleRate = temporal->getDoubleAttribute ("sampleRate", 0.0);
    const double seconds = temporal->getDoubleAttribute ("seconds", 0.0);

    // The temporal block must match the profile's rate within 1 Hz and span 3 s up to the
    // profile's own length (with 0.01 s slack, at most 15 s). The negated comparison also rejects
    // a NaN rate.
    if (temporal->getIntAttribute ("version", 0) != 1 || temporal->getIntAttribute ("points", 0) != numTemporalBands ||
        !isFiniteIn (sampleRate, 8000.0, 768000.0) || !(std::abs (sampleRate - profile.sampleRate) < 1.0) ||
        !isFiniteIn (seconds, 3.0, std::min (profile.seconds + 0.01, 15.0)) || temporal->getNumChildElements() == 0)
        return profile;

    // Example: 48 kHz over 12 s gives ceil (576000 / 64) + 1 = 9001, the largest n allowed.
    const double maxFrames = std::ceil (sampleRate * seconds / statisticsFrameLength) + 1.0;
    TemporalStats stats;
    int bands = 0;

    for (auto* child : temporal->getChildIterator())
    {
        if (!child->getTagName().equalsIgnoreCase ("T"))
            continue;

        const double m = child->getDoubleAttribute ("m", -999.0);
        const double r = child->getDoubleAttribute ("r", -999.0);
        const double n = child->getDoubleAttribute ("n", -1.0);

        if (bands == numTemporalBands || !isFiniteIn (m, -200.0, 100.0) || !isFiniteIn (r, 0.0, 200.0) ||
            !isFiniteIn (n, 0.0, maxFrames))
            return profile;

        stats.m[bands] = m;
        stats.r[bands] = r;
        stats.n[bands] = n;
        ++bands;
    }

    if (bands != numTemporalBands)
        return profile;

    stats.sampleRate = sampleRate;
    stats.seconds = seconds;
    stats.valid = true;
    // stats is copied in only after all 48 bands have passed, so a partly read block never reaches
    // the profile.
    profile.temporal = stats;
    return profile;
}

juce::Result MatchProfile::writeReferenceFile (const juce::File& file) const
{
    if (!valid)
        return juce::Result::fail ("Learn a reference first.");

    const auto saveFailed = juce::Result::fail ("Could not save reference file.");

    // An empty path, or an existing node that is not a regular file, fails before anything is
    // written.
    if (file.getFullPathName().isEmpty() || isSomethingOtherThanAFile (file))
        return saveFailed;

    const auto text = toXml ("KyrelEQReference")->toString();

    // Every byte must be written and flushed before the temporary file may replace the old one:
    // a full disk or a write error leaves the existing reference as it was.
    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
    juce::int64 expectedSize = 0;
    {
        juce::FileOutputStream out (temporary.getFile());
        if (!out.openedOk())
            return saveFailed;

        const bool written = out.writeText (text, false, false, "\r\n");
        out.flush();
        // The position after the flush is the byte count the stream believes it wrote; the file's
        // size on disk is checked against it once the stream closes.
        expectedSize = out.getPosition();

        if (!written || out.getStatus().failed())
            return saveFailed;
    }

    // A short write (a file size limit, a quota) is not always reported as an error.
    if (temporary.getFile().getSize() != expectedSize || expectedSize <= 0)
        return saveFailed;

    // On each early return the TemporaryFile's destructor removes the partial file, so the
    // destination is only replaced here.
    return temporary.overwriteTargetFileWithTemporary() ? juce::Result::ok() : saveFailed;
}

juce::Result MatchProfile::readReferenceFile (const juce::File& file, MatchProfile& result)
{
    // Clearing the result first means every failure path leaves it empty.
    result = {};

    const auto tooLarge = juce::Result::fail ("Reference file is too large.");

    // Only an existing file is size-checked. A missing file reads no data and ends in the
    // invalid-file message.
    if (file.existsAsFile() && file.getSize() > maxReferenceFileBytes)
        return tooLarge;

    // Read at most one byte beyond the limit, so a file that grows after the size check can
    // never make us read an unbounded amount.
    juce::MemoryBlock data;
    if (juce::FileInputStream in (file); in.openedOk())
        in.readIntoMemoryBlock (data, maxReferenceFileBytes + 1);

    if (static_cast<juce::int64> (data.getSize()) > maxReferenceFileBytes)
        return tooLarge;

    const auto xml =
        SafeXml::parse (juce::String::createStringFromData (data.getData(), static_cast<int> (data.getSize())));

    // The root tag is compared ignoring case, as fromXml does for its children.
    if (xml != nullptr && xml->getTagName().equalsIgnoreCase ("KyrelEQReference"))
    {
        result = fromXml (xml.get());
        if (result.valid)
            return juce::Result::ok();
    }

    result = {};
    return juce::Result::fail ("Invalid Kyrel EQ reference file.");
}
