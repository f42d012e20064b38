#include "MatchEQ.h"
#include "BandResponse.h"
#include "SafeXml.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double lowestCaptureRate = 8000.0;
constexpr double autoStopSeconds = 12.0;
constexpr double minimumSeconds = 1.0;
constexpr double minimumStatisticsSeconds = 3.0;
constexpr double minimumStatisticsFrames = 64.0;
constexpr int statisticsFrameLength = 64;
constexpr int minimumCountingBands = 12;
constexpr double silenceMeanSquare = 1.0e-10;
constexpr double pointHalfStep = 1.027569070395552; // sqrt of the ratio between neighbouring points
constexpr double octavesPerPoint = 0.07847074239891406;
constexpr int numCheckPoints = 512;
constexpr int maxDynamicBands = 3;

const char* const idleStatus = "Learn a reference, then learn the destination track.";

bool isFiniteIn (double v, double lo, double hi) noexcept
{
    return std::isfinite (v) && v >= lo && v <= hi;
}

juce::XmlElement* firstChildIgnoringCase (const juce::XmlElement* parent, juce::StringRef tag) noexcept
{
    if (parent == nullptr)
        return nullptr;

    for (auto* child : parent->getChildIterator())
        if (child->getTagName().equalsIgnoreCase (tag))
            return child;

    return nullptr;
}

// JUCE's double attribute text keeps 16 significant digits, which does not always read back to
// the same double; fall back to 17 digits when it would not, so saved profiles restore exactly.
void setExactAttribute (juce::XmlElement& xml, const char* name, double value)
{
    xml.setAttribute (name, value);
    if (std::isfinite (value) && xml.getDoubleAttribute (name) != value)
        xml.setAttribute (name, juce::String (value, 16, true));
}

// Index of the temporal band nearest to frequency f (bands are 1000^(1/47) apart from 20 Hz).
int nearestTemporalBand (double f) noexcept
{
    if (f < 20.0)
        return 0;

    const auto k = std::round (47.0 * std::log (std::min (f, 20000.0) / 20.0) / std::log (1000.0));
    return juce::jlimit (0, MatchEQ::numTemporalBands - 1, static_cast<int> (k));
}
} // namespace

//==============================================================================
double MatchEQ::pointFrequency (int j) noexcept
{
    return 20.0 * std::pow (1000.0, j / 127.0);
}

double MatchEQ::bandFrequency (int k) noexcept
{
    return 20.0 * std::pow (1000.0, k / 47.0);
}

MatchEQ::Settings MatchEQ::sanitised (Settings raw) noexcept
{
    auto clean = [] (float v, float fallback, float lo, float hi)
    { return std::isfinite (v) ? juce::jlimit (lo, hi, v) : fallback; };

    return { clean (raw.amount, 100.0f, 0.0f, 100.0f), clean (raw.smoothing, 0.5f, 0.15f, 2.0f),
             clean (raw.limit, 9.0f, 1.0f, 18.0f) };
}

MatchEQ::MatchEQ()
    : juce::Thread ("Match EQ analysis")
{
    blockFifo.slots.reset (new CaptureBlock[fifoSlots]());
    juce::dsp::WindowingFunction<float>::fillWindowingTables (window, static_cast<size_t> (blockLength),
                                                              juce::dsp::WindowingFunction<float>::hann, true);
    trackerBands.reset (new BandTracker[numTemporalBands]());
    startThread (juce::Thread::Priority::normal);
}

MatchEQ::~MatchEQ()
{
    signalThreadShouldExit();
    notify();
    stopThread (-1);
}

//==============================================================================
// Audio thread

void MatchEQ::setCaptureSampleRate (double sampleRate) noexcept
{
    captureSampleRate.store (sampleRate, std::memory_order_relaxed);
    pendingFill = 0;
    pendingBlock.generation = 0;
}

void MatchEQ::pushCaptureAudio (const float* const* channels, int numChannels, int numSamples) noexcept
{
    const auto generation = captureGeneration.load (std::memory_order_relaxed);
    const auto rate = captureSampleRate.load (std::memory_order_relaxed);

    // The negated test also refuses a NaN rate.
    if (generation == 0 || numChannels <= 0 || channels == nullptr || !(rate >= lowestCaptureRate))
        return;

    const int ch = std::min (numChannels, 2);

    if (pendingBlock.generation != generation || std::abs (pendingBlock.sampleRate - rate) > 0.01 ||
        pendingBlock.numChannels != ch)
    {
        pendingFill = 0;
        pendingBlock.generation = generation;
        pendingBlock.sampleRate = rate;
        pendingBlock.numChannels = ch;
    }

    const float* left = channels[0];
    const float* right = channels[ch - 1]; // mono fills both rows with the same signal
    int done = 0;

    while (done < numSamples)
    {
        const int n = std::min (numSamples - done, blockLength - pendingFill);
        std::copy (left + done, left + done + n, pendingBlock.samples[0] + pendingFill);
        std::copy (right + done, right + done + n, pendingBlock.samples[1] + pendingFill);
        pendingFill += n;
        done += n;

        if (pendingFill < blockLength)
            continue;

        pendingFill = 0;
        const auto read = blockFifo.fifoReadIndex.load();
        const auto write = blockFifo.fifoWriteIndex.load();
        auto free = read - write;
        if (free <= 0)
            free += blockFifo.capacity;

        // One slot always stays empty so that a full ring is told apart from an empty one;
        // when the analysis falls behind, the block is dropped rather than waited for.
        if (free >= 2 && write < blockFifo.capacity)
        {
            blockFifo.slots[static_cast<size_t> (write)] = pendingBlock;
            blockFifo.fifoWriteIndex.exchange ((write + 1) % blockFifo.capacity);
        }
    }
}

//==============================================================================
// Offline feeding

int MatchEQ::freeFifoSlots() const noexcept
{
    auto free = blockFifo.fifoReadIndex.load() - blockFifo.fifoWriteIndex.load();
    return free <= 0 ? free + blockFifo.capacity : free;
}

bool MatchEQ::pushCaptureAudioWaiting (const float* const* channels, int numChannels, int numSamples, int timeoutMs)
{
    if (channels == nullptr || numChannels <= 0)
        return true; // nothing to feed, as pushCaptureAudio would ignore it

    int done = 0;

    while (done < numSamples)
    {
        // Each chunk completes at most one block, and only once the ring has room for it.
        const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
        while (freeFifoSlots() < 2)
        {
            notify();
            const auto now = juce::Time::getMillisecondCounter();
            if (now >= deadline || !blockConsumed.wait (static_cast<int> (deadline - now)))
                if (freeFifoSlots() < 2)
                    return false;
        }

        const int n = std::min (numSamples - done, blockLength - pendingFill);
        const float* offset[2] = { channels[0] + done, channels[std::min (numChannels, 2) - 1] + done };
        pushCaptureAudio (offset, std::min (numChannels, 2), n);
        done += n;
        notify();
    }

    return true;
}

bool MatchEQ::waitUntilAnalysed (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);

    while (freeFifoSlots() < blockFifo.capacity)
    {
        notify();
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= deadline || !blockConsumed.wait (static_cast<int> (deadline - now)))
            return freeFifoSlots() == blockFifo.capacity;
    }

    return true;
}

//==============================================================================
// Analysis thread

void MatchEQ::run()
{
    juce::ScopedNoDenormals noDenormals;
    double points[numPoints];

    while (!threadShouldExit())
    {
        const auto read = blockFifo.fifoReadIndex.load();
        const auto write = blockFifo.fifoWriteIndex.load();
        auto available = write - read;
        if (available < 0)
            available += blockFifo.capacity;

        if (available > 0 && read < blockFifo.capacity)
        {
            const auto& block = blockFifo.slots[static_cast<size_t> (read)];

            if (analyseBlock (block, points))
            {
                const juce::ScopedLock sl (lock);
                accumulateLocked (block, points);
            }

            blockFifo.fifoReadIndex.exchange ((read + 1) % blockFifo.capacity);
            blockConsumed.signal();
            continue;
        }

        wait (captureGeneration.load (std::memory_order_relaxed) != 0 ? 5 : -1);
    }
}

bool MatchEQ::analyseBlock (const CaptureBlock& block, double* points)
{
    if (block.generation != captureGeneration.load (std::memory_order_relaxed))
        return false;

    const int numChannels = juce::jlimit (1, 2, static_cast<int> (block.numChannels));
    const double perSample = 1.0 / (numChannels * static_cast<double> (blockLength));
    const double perBin = 1.0 / (numChannels * 268435456.0); // 2^28 = blockLength^2
    constexpr int numBins = blockLength / 2;

    std::fill (std::begin (binPower), std::end (binPower), 0.0);
    double meanSquare = 0.0;

    for (int c = 0; c < numChannels; ++c)
    {
        const float* src = block.samples[c];

        for (int i = 0; i < blockLength; ++i)
        {
            const float x = src[i];
            if (!std::isfinite (x))
                return false;

            fftBuffer[i] = x;
            meanSquare += static_cast<double> (x) * x * perSample;
        }

        std::fill (fftBuffer + blockLength, fftBuffer + 2 * blockLength, 0.0f);
        juce::FloatVectorOperations::multiply (fftBuffer, window, blockLength);
        fft.performFrequencyOnlyForwardTransform (fftBuffer, false);

        for (int k = 1; k <= numBins; ++k)
        {
            const float magnitude = fftBuffer[k];
            if (!std::isfinite (magnitude))
                return false;

            binPower[k] += static_cast<double> (magnitude) * magnitude * perBin;
        }
    }

    if (meanSquare < silenceMeanSquare)
        return false;

    const double sr = block.sampleRate;
    const double bw = sr / blockLength;

    for (int j = 0; j < numPoints; ++j)
    {
        const double f = pointFrequency (j);
        const double lo = f / pointHalfStep;
        const double hi = f * pointHalfStep;

        if (f >= 0.49 * sr)
        {
            points[j] = 0.0;
        }
        else if (bw > hi - lo)
        {
            // Fewer than one bin per point: interpolate between the two nearest bins.
            const double x = juce::jlimit (1.0, static_cast<double> (numBins - 1), f / bw);
            const auto i = static_cast<int> (std::floor (x));
            points[j] = binPower[i] + (binPower[i + 1] - binPower[i]) * (x - i);
        }
        else
        {
            const auto hiBin = static_cast<int> (std::floor (hi / bw));
            const int a = std::max (1, std::min (static_cast<int> (std::ceil (lo / bw)), numBins));
            const int b = a > hiBin ? a : std::min (hiBin, numBins);
            double sum = 0.0;
            for (int k = a; k <= b; ++k)
                sum += binPower[k];
            points[j] = sum / (b - a + 1);
        }
    }

    return true;
}

void MatchEQ::clearCaptureSumsLocked() noexcept
{
    std::fill (std::begin (powerSum), std::end (powerSum), 0.0);
    blocksAnalysed = 0;
    std::fill (std::begin (levelSum), std::end (levelSum), 0.0);
    std::fill (std::begin (relativeSum), std::end (relativeSum), 0.0);
    std::fill (std::begin (relativeSquareSum), std::end (relativeSquareSum), 0.0);
    std::fill (std::begin (frameCount), std::end (frameCount), 0.0);
    trackerReady = false;
}

void MatchEQ::accumulateLocked (const CaptureBlock& block, const double* points)
{
    // Checked again under the lock: the capture may have been stopped or restarted while the
    // block was being transformed.
    if (block.generation != captureGeneration.load (std::memory_order_relaxed))
        return;

    const double sr = block.sampleRate;

    if (analysisSampleRate > 0.0 && std::abs (analysisSampleRate - sr) > 0.01)
    {
        capturedSeconds = 0.0;
        clearCaptureSumsLocked();
    }

    analysisSampleRate = sr;

    for (int j = 0; j < numPoints; ++j)
        powerSum[j] += points[j];

    ++blocksAnalysed;
    capturedSeconds += blockLength / sr;

    if (captureKind == Capture::target)
        analyseTemporalLocked (block);

    if (capturedSeconds >= autoStopSeconds)
        finishLocked();
}

void MatchEQ::analyseTemporalLocked (const CaptureBlock& block)
{
    const double sr = block.sampleRate;

    if (!trackerReady)
    {
        envelopeCoefficient = static_cast<float> (std::exp (-1.0 / (sr * 0.003)));
        frameCounter = 0;
        warmupSamples = static_cast<int32_t> (std::round (sr * 0.1));

        for (int k = 0; k < numTemporalBands; ++k)
        {
            auto& t = trackerBands[static_cast<size_t> (k)];
            t = BandTracker {};
            const double f = bandFrequency (k);
            trackerEnabled[k] = 0.45 * sr > f;

            if (!trackerEnabled[k])
                continue;

            // Topology-preserving state-variable band-pass at Q 1.1 (Simper, Cytomic).
            const float fc = std::min (0.98f * (0.5f * static_cast<float> (sr)), static_cast<float> (f));
            const float g = std::tan (juce::MathConstants<float>::pi * fc / static_cast<float> (sr));
            const float d = 1.0f / 1.1f;
            BandTracker::Section s {};
            s.a1 = 1.0f / (1.0f + g * (g + d));
            s.a2 = g * s.a1;
            s.a3 = g * s.a2;
            s.m0 = 1.0f;
            t.left = s;
            t.right = s;
        }

        trackerReady = true;
    }

    const float alpha = envelopeCoefficient;
    const float beta = 1.0f - alpha;
    const bool stereo = block.numChannels >= 2;
    double levels[numTemporalBands];
    bool counting[numTemporalBands];

    auto tick = [] (BandTracker::Section& s, float x) noexcept
    {
        const float v3 = x - s.ic2eq;
        const float v1 = s.a1 * s.ic1eq + s.a2 * v3;
        const float v2 = s.ic2eq + s.a2 * s.ic1eq + s.a3 * v3;
        s.ic1eq = 2.0f * v1 - s.ic1eq;
        s.ic2eq = 2.0f * v2 - s.ic2eq;
        return v1;
    };

    for (int i = 0; i < blockLength; ++i)
    {
        const float L = block.samples[0][i];
        const float R = stereo ? block.samples[1][i] : L;

        for (int k = 0; k < numTemporalBands; ++k)
        {
            if (!trackerEnabled[k])
                continue;

            auto& t = trackerBands[static_cast<size_t> (k)];
            const float vL = tick (t.left, L);
            const float vR = tick (t.right, R);
            t.envL = alpha * t.envL + beta * vL * vL;
            t.envR = alpha * t.envR + beta * vR * vR;
        }

        if (warmupSamples > 0)
        {
            --warmupSamples;
            continue;
        }

        if (++frameCounter < statisticsFrameLength)
            continue;

        frameCounter = 0;
        int numCounting = 0;
        double mean = 0.0;

        for (int k = 0; k < numTemporalBands; ++k)
        {
            counting[k] = false;
            if (!trackerEnabled[k])
                continue;

            const auto& t = trackerBands[static_cast<size_t> (k)];
            const double level = std::max (t.envL, t.envR);

            if (level > 1.0e-14)
            {
                counting[k] = true;
                levels[k] = 10.0 * std::log10 (level);
                mean += levels[k];
                ++numCounting;
            }
        }

        if (numCounting < minimumCountingBands)
            continue;

        mean /= numCounting;

        for (int k = 0; k < numTemporalBands; ++k)
        {
            if (!counting[k])
                continue;

            const double relative = levels[k] - mean;
            levelSum[k] += levels[k];
            relativeSum[k] += relative;
            relativeSquareSum[k] += relative * relative;
            frameCount[k] += 1.0;
        }
    }
}

//==============================================================================
// Message thread

void MatchEQ::startCapture (Capture kind)
{
    const juce::ScopedLock sl (lock);
    analysisSampleRate = 0.0;
    clearCaptureSumsLocked();
    captureKind = kind;
    capturedSeconds = 0.0;
    statusMessage = kind == Capture::reference ? "Learning reference input..." : "Learning target input...";
    captureGeneration.store (++generationCounter, std::memory_order_relaxed);
    notify();
}

void MatchEQ::finishLocked()
{
    captureGeneration.store (0, std::memory_order_relaxed);

    if (capturedSeconds >= minimumSeconds && blocksAnalysed > 0)
    {
        Profile profile;
        for (int j = 0; j < numPoints; ++j)
            profile.db[j] = 10.0 * std::log10 (std::max (powerSum[j] / blocksAnalysed, 1.0e-20));

        profile.sampleRate = analysisSampleRate;
        profile.seconds = capturedSeconds;
        profile.valid = true;

        if (captureKind == Capture::reference)
        {
            referenceProfile = profile;
            statusMessage = "Reference ready. Learn the destination track.";
        }
        else
        {
            auto& temporal = profile.temporal;
            temporal.sampleRate = analysisSampleRate;
            temporal.seconds = capturedSeconds;

            bool anyEnabled = false;
            double fewestFrames = 0.0;

            for (int k = 0; k < numTemporalBands; ++k)
            {
                if (!trackerEnabled[k])
                    continue;

                fewestFrames = anyEnabled ? std::min (fewestFrames, frameCount[k]) : frameCount[k];
                anyEnabled = true;
            }

            if (capturedSeconds >= minimumStatisticsSeconds && anyEnabled && fewestFrames >= minimumStatisticsFrames)
            {
                for (int k = 0; k < numTemporalBands; ++k)
                {
                    const double N = frameCount[k];
                    temporal.n[k] = N;

                    if (N >= 1.0)
                    {
                        const double B = relativeSum[k] / N;
                        temporal.m[k] = levelSum[k] / N;
                        temporal.r[k] = std::sqrt (std::max (relativeSquareSum[k] / N - B * B, 0.0));
                    }
                }

                temporal.valid = true;
            }

            targetProfile = profile;
            statusMessage = "Target ready. Apply Match replaces the current EQ bands.";
        }
    }
    else
    {
        statusMessage = "Too little audio: play at least 1 second. Previous profile kept.";
    }

    captureKind = Capture::none;
}

//==============================================================================
// Profiles, state and files

std::unique_ptr<juce::XmlElement> MatchEQ::profileXml (const Profile& profile, const char* tagName)
{
    auto xml = std::make_unique<juce::XmlElement> (tagName);

    if (!profile.valid)
        return xml;

    xml->setAttribute ("version", 1);
    setExactAttribute (*xml, "sampleRate", profile.sampleRate);
    setExactAttribute (*xml, "seconds", profile.seconds);

    for (int j = 0; j < numPoints; ++j)
        setExactAttribute (*xml->createNewChildElement ("Bin"), "db", profile.db[j]);

    if (profile.temporal.valid)
    {
        auto* temporal = xml->createNewChildElement ("Temporal");
        temporal->setAttribute ("version", 1);
        setExactAttribute (*temporal, "sampleRate", profile.temporal.sampleRate);
        setExactAttribute (*temporal, "seconds", profile.temporal.seconds);
        temporal->setAttribute ("points", numTemporalBands);

        for (int k = 0; k < numTemporalBands; ++k)
        {
            auto* t = temporal->createNewChildElement ("T");
            setExactAttribute (*t, "m", profile.temporal.m[k]);
            setExactAttribute (*t, "r", profile.temporal.r[k]);
            setExactAttribute (*t, "n", profile.temporal.n[k]);
        }
    }

    return xml;
}

MatchEQ::Profile MatchEQ::readProfile (const juce::XmlElement* element)
{
    Profile profile;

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
        if (bins == numPoints || !isFiniteIn (db, -200.0, 100.0))
            return {};

        profile.db[bins++] = db;
    }

    if (bins != numPoints)
        return {};

    profile.valid = true;

    const auto* temporal = firstChildIgnoringCase (element, "Temporal");
    if (temporal == nullptr)
        return profile;

    const double sampleRate = temporal->getDoubleAttribute ("sampleRate", 0.0);
    const double seconds = temporal->getDoubleAttribute ("seconds", 0.0);

    if (temporal->getIntAttribute ("version", 0) != 1 || temporal->getIntAttribute ("points", 0) != numTemporalBands ||
        !isFiniteIn (sampleRate, 8000.0, 768000.0) || !(std::abs (sampleRate - profile.sampleRate) < 1.0) ||
        !isFiniteIn (seconds, 3.0, std::min (profile.seconds + 0.01, 15.0)) || temporal->getNumChildElements() == 0)
        return profile;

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
    profile.temporal = stats;
    return profile;
}

juce::XmlElement* MatchEQ::findStateElement (const juce::XmlElement& stateXml) noexcept
{
    return firstChildIgnoringCase (&stateXml, "MatchEQ");
}

std::unique_ptr<juce::XmlElement> MatchEQ::createStateXml()
{
    const juce::ScopedLock sl (lock);
    auto xml = std::make_unique<juce::XmlElement> ("MatchEQ");
    xml->setAttribute ("version", 2);
    xml->setAttribute ("amount", static_cast<double> (settings.amount));
    xml->setAttribute ("smoothing", static_cast<double> (settings.smoothing));
    xml->setAttribute ("limit", static_cast<double> (settings.limit));
    xml->addChildElement (profileXml (referenceProfile, "Reference").release());
    xml->addChildElement (profileXml (targetProfile, "Target").release());
    return xml;
}

void MatchEQ::restoreState (const juce::XmlElement* matchElement)
{
    const juce::ScopedLock sl (lock);
    captureGeneration.store (0, std::memory_order_relaxed);
    captureKind = Capture::none;
    capturedSeconds = 0.0;
    statusMessage = {};
    referenceProfile = {};
    targetProfile = {};
    settings = {};

    if (matchElement != nullptr && matchElement->hasAttribute ("version"))
    {
        const int version = matchElement->getIntAttribute ("version");

        if (version == 1 || version == 2)
        {
            referenceProfile = readProfile (firstChildIgnoringCase (matchElement, "Reference"));
            targetProfile = readProfile (firstChildIgnoringCase (matchElement, "Target"));
            settings = sanitised ({ static_cast<float> (matchElement->getDoubleAttribute ("amount", 100.0)),
                                    static_cast<float> (matchElement->getDoubleAttribute ("smoothing", 0.5)),
                                    static_cast<float> (matchElement->getDoubleAttribute ("limit", 9.0)) });
        }
    }

    statusMessage =
        referenceProfile.valid ? "Reference restored. Learn target or apply Match." : juce::String (idleStatus);
}

juce::String MatchEQ::writeReferenceFile (const Profile& reference, const juce::File& file)
{
    if (!reference.valid)
        return "Learn a reference first.";

    const auto text = profileXml (reference, "KyrelEQReference")->toString();

    // replaceWithText writes a temporary file and moves it over the target, so a failed save
    // never leaves a half-written reference behind.
    if (!file.replaceWithText (text, false, false, "\r\n"))
        return "Could not save reference file.";

    return "Reference saved.";
}

juce::String MatchEQ::readReferenceFile (const juce::File& file, Profile& result)
{
    result = {};

    if (file.existsAsFile() && file.getSize() > maxReferenceFileBytes)
        return "Reference file is too large.";

    // Read at most one byte beyond the limit, so a file that grows after the size check can
    // never make us read an unbounded amount.
    juce::MemoryBlock data;
    if (juce::FileInputStream in (file); in.openedOk())
        in.readIntoMemoryBlock (data, maxReferenceFileBytes + 1);

    if (static_cast<juce::int64> (data.getSize()) > maxReferenceFileBytes)
        return "Reference file is too large.";

    const auto xml =
        SafeXml::parse (juce::String::createStringFromData (data.getData(), static_cast<int> (data.getSize())));

    if (xml != nullptr && xml->getTagName().equalsIgnoreCase ("KyrelEQReference"))
    {
        result = readProfile (xml.get());
        if (result.valid)
            return {};
    }

    result = {};
    return "Invalid Kyrel EQ reference file.";
}

juce::String MatchEQ::saveReferenceFile (const juce::File& file)
{
    Profile copy;
    {
        const juce::ScopedLock sl (lock);
        copy = referenceProfile;
    }

    return writeReferenceFile (copy, file);
}

juce::String MatchEQ::loadReferenceFile (const juce::File& file, bool* loaded)
{
    if (loaded != nullptr)
        *loaded = false;

    Profile profile;
    const auto error = readReferenceFile (file, profile);
    if (error.isNotEmpty())
        return error;

    {
        const juce::ScopedLock sl (lock);
        captureGeneration.store (0, std::memory_order_relaxed);
        captureKind = Capture::none;
        referenceProfile = profile;
        statusMessage = "Reference loaded. Learn target or apply Match.";
    }

    if (loaded != nullptr)
        *loaded = true;

    return "Reference loaded. Learn the destination track.";
}

//==============================================================================
// Fitting

MatchEQ::Fit MatchEQ::fitProfiles (const Profile& reference, const Profile& target, Settings rawSettings,
                                   double processingRate)
{
    const auto options = sanitised (rawSettings);
    const double fs = processingRate;
    const double limit = options.limit;
    const double amount = options.amount;

    const double pRef = *std::max_element (std::begin (reference.db), std::end (reference.db));
    const double pTgt = *std::max_element (std::begin (target.db), std::end (target.db));
    const double fMax = std::min ({ 0.45 * fs, 0.45 * target.sampleRate, 0.45 * reference.sampleRate, 20000.0 });

    double f[numPoints], w[numPoints] = {}, d[numPoints] = {}, c[numPoints] = {};
    int used = 0;

    for (int j = 0; j < numPoints; ++j)
    {
        f[j] = pointFrequency (j);
        const double r = reference.db[j];
        const double t = target.db[j];

        if (!std::isfinite (r) || !std::isfinite (t))
            return { {}, "Invalid spectral profile." };

        if (f[j] <= fMax && r > pRef - 55.0 && t > pTgt - 55.0)
        {
            w[j] = 1.0;
            d[j] = r - t;
            ++used;
        }
    }

    if (used < 8)
        return { {}, "Not enough shared frequency content. Learn a broader passage." };

    // Correction curve: the level-free difference, smoothed with a Gaussian whose full width
    // at half maximum is the smoothing option (in octaves).
    double mu = 0.0;
    for (int j = 0; j < numPoints; ++j)
        mu += w[j] * d[j];
    mu /= used;

    const double sigma = options.smoothing / 2.355;

    for (int j = 0; j < numPoints; ++j)
    {
        if (w[j] <= 0.0)
            continue;

        double num = 0.0, den = 0.0;
        for (int i = 0; i < numPoints; ++i)
        {
            if (w[i] <= 0.0)
                continue;

            const double x = (j - i) * octavesPerPoint / sigma;
            const double g = std::exp (-0.5 * x * x);
            num += g * (d[i] - mu);
            den += g;
        }

        if (den > 0.0)
            c[j] = juce::jlimit (-limit, limit, num / den) * amount / 100.0;
    }

    // Sixteen bells of fixed frequency and Q, log-spaced from 30 Hz.
    const auto fTop = static_cast<float> (std::min (0.9 * fMax, 16000.0));
    std::vector<Band> bands (numFittedBands);
    for (int n = 0; n < numFittedBands; ++n)
        bands[static_cast<size_t> (n)].frequency = static_cast<float> (30.0 * std::pow (fTop / 30.0, n / 15.0));

    auto responseAtPoints = [&] (const Band& band, double gain, double* out)
    {
        for (int j = 0; j < numPoints; ++j)
            out[j] = f[j] >= 0.49 * fs ? 0.0 : BandResponse::bellDb (f[j], band.frequency, gain, band.q, fs);
    };

    // Coordinate descent on the gains.
    double S[numPoints] = {}, X[numPoints], Y[numPoints], Z[numPoints];
    const double steps[] = { 3.0, 1.0, 0.25, 0.05 };

    for (const double step : steps)
    {
        for (int sweep = 0; sweep < 4; ++sweep)
        {
            for (auto& band : bands)
            {
                responseAtPoints (band, band.gain, Y);
                double bestError = 0.0;
                for (int j = 0; j < numPoints; ++j)
                {
                    X[j] = S[j] - Y[j];
                    bestError += (S[j] - c[j]) * (S[j] - c[j]);
                }

                const float start = band.gain;
                float chosen = start;
                double chosenResponse[numPoints];
                std::copy (std::begin (Y), std::end (Y), chosenResponse);

                for (const double delta : { -step, step })
                {
                    const auto trial = static_cast<float> (juce::jlimit (-limit, limit, start + delta));
                    responseAtPoints (band, trial, Z);

                    double error = 0.0;
                    for (int j = 0; j < numPoints; ++j)
                        error += (X[j] + Z[j] - c[j]) * (X[j] + Z[j] - c[j]);

                    if (error < bestError)
                    {
                        bestError = error;
                        chosen = trial;
                        std::copy (std::begin (Z), std::end (Z), chosenResponse);
                    }
                }

                band.gain = chosen;
                for (int j = 0; j < numPoints; ++j)
                    S[j] = X[j] + chosenResponse[j];
            }
        }
    }

    // Limit check: the summed curve (and, for dynamic bands, the fully engaged curve) must stay
    // within +/- limit; otherwise every gain is scaled down by a bisected factor.
    const double checkTop = std::min (0.49 * fs, 20000.0);
    double checkGrid[numCheckPoints];
    for (int k = 0; k < numCheckPoints; ++k)
        checkGrid[k] = 20.0 * std::pow (checkTop / 20.0, k / static_cast<double> (numCheckPoints - 1));

    auto peakAt = [&] (double s, bool engaged)
    {
        double peak = 0.0;
        for (const double freq : checkGrid)
        {
            double sum = 0.0, engagedSum = 0.0;
            for (const auto& band : bands)
            {
                sum += BandResponse::bellDb (freq, band.frequency, band.gain * s, band.q, fs);
                if (engaged)
                    engagedSum += BandResponse::bellDb (freq, band.frequency, (band.gain - band.range) * s, band.q, fs);
            }
            peak = std::max ({ peak, std::abs (sum), std::abs (engagedSum) });
        }
        return peak;
    };

    auto limitFactor = [&] (bool engaged)
    {
        if (peakAt (1.0, engaged) <= limit)
            return 1.0;

        double low = 0.0, high = 1.0;
        for (int i = 0; i < 17; ++i)
        {
            const double mid = 0.5 * (low + high);
            (peakAt (mid, engaged) <= limit ? low : high) = mid;
        }
        return low;
    };

    if (const double factor = limitFactor (false); factor < 1.0)
        for (auto& band : bands)
            band.gain = static_cast<float> (band.gain * factor);

    // Dynamic bands: the deepest cuts where the target's content comes and goes.
    const auto& temporal = target.temporal;

    if (amount > 0.0 && temporal.valid)
    {
        struct Candidate
        {
            int32_t band;
            float depth;
            float frequency;
        };

        std::vector<Candidate> candidates;

        for (int n = 0; n < numFittedBands; ++n)
        {
            const auto& band = bands[static_cast<size_t> (n)];
            const int k = nearestTemporalBand (band.frequency);

            if (band.gain <= -1.0f && band.frequency < 0.45 * target.sampleRate && temporal.n[k] >= 64.0 &&
                temporal.r[k] >= 5.0 && temporal.m[k] >= -65.0)
                candidates.push_back ({ n, std::abs (band.gain), band.frequency });
        }

        std::sort (candidates.begin(), candidates.end(),
                   [] (const Candidate& a, const Candidate& b) { return a.depth > b.depth; });

        std::vector<float> chosenFrequencies;

        for (const auto& candidate : candidates)
        {
            if (static_cast<int> (chosenFrequencies.size()) == maxDynamicBands)
                break;

            const bool tooClose =
                std::any_of (chosenFrequencies.begin(), chosenFrequencies.end(),
                             [&] (float chosen) { return std::abs (std::log2 (candidate.frequency / chosen)) < 0.75; });
            if (tooClose)
                continue;

            chosenFrequencies.push_back (candidate.frequency);
            auto& band = bands[static_cast<size_t> (candidate.band)];
            const float cut = std::abs (band.gain);
            band.range = cut / 2.0f;
            band.gain = band.gain + cut / 2.0f;
            band.dynamic = true;
            band.ratio = 3.0f;
            band.attack = 15.0f;
            band.release = 150.0f;
            band.knee = 3.0f;
        }

        if (!chosenFrequencies.empty())
        {
            const double factor = limitFactor (true);

            for (auto& band : bands)
            {
                band.gain = static_cast<float> (band.gain * factor);
                band.range = static_cast<float> (band.range * factor);

                if (band.dynamic && band.range < 0.01f)
                {
                    band.dynamic = false;
                    band.range = 0.0f;
                }
            }

            for (size_t i = 0; i < bands.size(); ++i)
            {
                auto& band = bands[i];
                if (!band.dynamic)
                    continue;

                double before = 0.0;
                for (size_t n = 0; n < i; ++n)
                    before += BandResponse::bellDb (band.frequency, bands[n].frequency, bands[n].gain, bands[n].q, fs);

                const int k = nearestTemporalBand (band.frequency);
                band.threshold =
                    static_cast<float> (juce::jlimit (-60.0, 0.0, temporal.m[k] + 3.0 + before + 0.5 * band.gain));
            }
        }
    }

    return { bands, {} };
}
