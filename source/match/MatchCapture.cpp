/*
 * Builds an averaged power spectrum, and optionally per-band level statistics, from audio handed
 * over by a real-time thread. pushAudio gathers samples into a two-row pending block and copies
 * each full block into a single-producer ring, dropping it when the ring is full. run takes blocks
 * out on its own thread, transforms them without the shared lock and adds the results under it. A
 * generation number ties blocks to one capture: beginLocked raises it, stopLocked sets it to 0,
 * and blocks of any other generation are ignored at each stage.
 */
#include "match/MatchCapture.h"

#include <algorithm>
#include <cmath>

namespace
{
// pushAudio ignores audio while the capture rate is below this.
constexpr double lowestCaptureRate = 8000.0;
// finishLocked returns the profile without spectrum data for less audio than this.
constexpr double minimumSeconds = 1.0;
// Temporal statistics also need this much audio and, in the enabled band with fewest frames, this
// many statistics frames.
constexpr double minimumStatisticsSeconds = 3.0;
constexpr double minimumStatisticsFrames = 64.0;
constexpr int statisticsFrameLength = 64;
// Frames in which fewer bands than this have a measurable level are not counted.
constexpr int minimumCountingBands = 12;
// Blocks whose mean square, per sample and channel, is below this are not accumulated.
constexpr double silenceMeanSquare = 1.0e-10;
constexpr double pointHalfStep = 1.027569070395552; // sqrt of the ratio between neighbouring points
} // namespace

// The window is a normalised Hann. The thread is started last, after the ring and trackers exist,
// because run uses both.
MatchCapture::MatchCapture (juce::CriticalSection& sharedLock, std::function<void (double)> progress)
    : juce::Thread ("Match EQ analysis")
    , lock (sharedLock)
    , progressLocked (std::move (progress))
{
    blockFifo.slots.reset (new CaptureBlock[fifoSlots]());
    juce::dsp::WindowingFunction<float>::fillWindowingTables (window, static_cast<size_t> (blockLength),
                                                              juce::dsp::WindowingFunction<float>::hann, true);
    trackerBands.reset (new BandTracker[numTemporalBands]());
    startThread (juce::Thread::Priority::normal);
}

MatchCapture::~MatchCapture()
{
    // notify wakes run from an untimed wait so it sees the exit flag; stopThread then waits
    // without limit.
    signalThreadShouldExit();
    notify();
    stopThread (-1);
}

//==============================================================================
// Message thread

void MatchCapture::beginLocked (bool withTemporal)
{
    analysisSampleRate = 0.0;
    seconds = 0.0;
    clearSumsLocked();
    wantsTemporal = withTemporal;
    // A fresh generation makes queued blocks and any half-filled pending block from an earlier
    // capture be discarded; notify wakes run, which waits untimed while the generation is 0.
    captureGeneration.store (++generationCounter, std::memory_order_relaxed);
    notify();
}

void MatchCapture::stopLocked() noexcept
{
    // Generation 0 makes pushAudio return at once and the analysis drop queued blocks;
    // generationCounter keeps its value, so the next begin gets a new number.
    captureGeneration.store (0, std::memory_order_relaxed);
}

MatchProfile MatchCapture::finishLocked()
{
    stopLocked();

    MatchProfile profile;
    // Too little audio, or no accepted block, returns the profile as constructed.
    if (!(seconds >= minimumSeconds && blocksAnalysed > 0))
        return profile;

    for (int j = 0; j < numPoints; ++j)
        profile.db[j] = 10.0 * std::log10 (std::max (powerSum[j] / blocksAnalysed, 1.0e-20));

    profile.sampleRate = analysisSampleRate;
    profile.seconds = seconds;
    profile.valid = true;

    if (!wantsTemporal)
        return profile;

    auto& temporal = profile.temporal;
    temporal.sampleRate = analysisSampleRate;
    temporal.seconds = seconds;

    bool anyEnabled = false;
    double fewestFrames = 0.0;

    for (int k = 0; k < numTemporalBands; ++k)
    {
        if (!trackerEnabled[k])
            continue;

        fewestFrames = anyEnabled ? std::min (fewestFrames, frameCount[k]) : frameCount[k];
        anyEnabled = true;
    }

    if (seconds >= minimumStatisticsSeconds && anyEnabled && fewestFrames >= minimumStatisticsFrames)
    {
        for (int k = 0; k < numTemporalBands; ++k)
        {
            const double N = frameCount[k];
            temporal.n[k] = N;

            if (N >= 1.0)
            {
                const double B = relativeSum[k] / N;
                temporal.m[k] = levelSum[k] / N;
                // r is the standard deviation of the band's level relative to the cross-band mean,
                // computed as sqrt(E[x^2] - E[x]^2) and clamped against rounding below zero. For
                // example, relative levels +2 and -2 give B 0, E[x^2] 4 and r 2.
                temporal.r[k] = std::sqrt (std::max (relativeSquareSum[k] / N - B * B, 0.0));
            }
        }

        temporal.valid = true;
    }

    return profile;
}

//==============================================================================
// Audio thread

void MatchCapture::setSampleRate (double sampleRate) noexcept
{
    captureSampleRate.store (sampleRate, std::memory_order_relaxed);
    pendingFill = 0;
    pendingBlock.generation = 0;
}

void MatchCapture::pushAudio (const float* const* channels, int numChannels, int numSamples) noexcept
{
    const auto generation = captureGeneration.load (std::memory_order_relaxed);
    const auto rate = captureSampleRate.load (std::memory_order_relaxed);

    // The negated test also refuses a NaN rate.
    if (generation == 0 || numChannels <= 0 || channels == nullptr || !(rate >= lowestCaptureRate))
        return;

    const int ch = std::min (numChannels, 2);

    // The pending block restarts when the generation, the rate (beyond 0.01 Hz) or the channel
    // count changes, so one block never mixes them.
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
        // Each chunk is bounded by the input left and the room in the block: with 100 free samples
        // and 512 given, the first chunk of 100 completes the block.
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
        // free counts slots including the one kept empty, and equal indices (an empty ring) give
        // capacity. With capacity 8, read 2 and write 5, free is 5.
        auto free = read - write;
        if (free <= 0)
            free += blockFifo.capacity;

        // One slot always stays empty so that a full ring is told apart from an empty one;
        // when the analysis falls behind, the block is dropped rather than waited for.
        if (free >= 2 && write < blockFifo.capacity)
        {
            // The slot is filled before the write index is published, so run never sees a
            // half-copied block.
            blockFifo.slots[static_cast<size_t> (write)] = pendingBlock;
            blockFifo.fifoWriteIndex.exchange ((write + 1) % blockFifo.capacity);
        }
    }
}

//==============================================================================
// Offline feeding

int MatchCapture::freeFifoSlots() const noexcept
{
    auto free = blockFifo.fifoReadIndex.load() - blockFifo.fifoWriteIndex.load();
    return free <= 0 ? free + blockFifo.capacity : free;
}

bool MatchCapture::pushAudioWaiting (const float* const* channels, int numChannels, int numSamples, int timeoutMs)
{
    if (channels == nullptr || numChannels <= 0)
        return true; // nothing to feed, as pushAudio would ignore it

    int done = 0;

    while (done < numSamples)
    {
        // Each chunk completes at most one block, and only once the ring has room for it.
        const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
        // Waits on blockConsumed for room, waking the analysis each time; on timeout the room is
        // checked once more before giving up with false.
        while (freeFifoSlots() < 2)
        {
            notify();
            const auto now = juce::Time::getMillisecondCounter();
            if (now >= deadline || !blockConsumed.wait (static_cast<int> (deadline - now)))
                if (freeFifoSlots() < 2)
                    return false;
        }

        // Limiting the chunk to the rest of the pending block means each pushAudio call fills at
        // most one slot, the one whose room the wait confirmed.
        const int n = std::min (numSamples - done, blockLength - pendingFill);
        // Mono input passes channel 0 for both rows, as pushAudio does.
        const float* offset[2] = { channels[0] + done, channels[std::min (numChannels, 2) - 1] + done };
        pushAudio (offset, std::min (numChannels, 2), n);
        done += n;
        notify();
    }

    return true;
}

bool MatchCapture::waitUntilAnalysed (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);

    // The ring is drained when every slot is free; a partly filled pending block is not counted.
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

void MatchCapture::run()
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

            // The transform runs without the lock; only the accumulation holds it, which keeps the
            // message thread's waits short.
            if (analyseBlock (block, points))
            {
                const juce::ScopedLock sl (lock);
                accumulateLocked (block, points);
            }

            // The read index advances only after the slot is used, so the producer cannot
            // overwrite it meanwhile; blockConsumed wakes waiting offline feeders.
            blockFifo.fifoReadIndex.exchange ((read + 1) % blockFifo.capacity);
            blockConsumed.signal();
            continue;
        }

        // Polls every 5 ms while capturing; when stopped it waits until notified.
        wait (captureGeneration.load (std::memory_order_relaxed) != 0 ? 5 : -1);
    }
}

bool MatchCapture::analyseBlock (const CaptureBlock& block, double* points)
{
    // Stale blocks are rejected before the costly transform.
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
            // One non-finite sample discards the whole block.
            if (!std::isfinite (x))
                return false;

            fftBuffer[i] = x;
            meanSquare += static_cast<double> (x) * x * perSample;
        }

        // The second half of the buffer is cleared as room for the in-place transform.
        std::fill (fftBuffer + blockLength, fftBuffer + 2 * blockLength, 0.0f);
        juce::FloatVectorOperations::multiply (fftBuffer, window, blockLength);
        fft.performFrequencyOnlyForwardTransform (fftBuffer, false);

        // Bin 0 (DC) is skipped, and each channel's power adds into the same bins.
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
        const double f = MatchProfile::pointFrequency (j);
        const double lo = f / pointHalfStep;
        const double hi = f * pointHalfStep;

        // Points at or above 0.49 times the rate get zero power.
        if (f >= 0.49 * sr)
        {
            points[j] = 0.0;
        }
        else if (bw > hi - lo)
        {
            // Fewer than one bin per point: interpolate between the two nearest bins.
            const double x = juce::jlimit (1.0, static_cast<double> (numBins - 1), f / bw);
            // For example, f / bw = 3.25 gives 0.75 of bin 3 plus 0.25 of bin 4.
            const auto i = static_cast<int> (std::floor (x));
            points[j] = binPower[i] + (binPower[i + 1] - binPower[i]) * (x - i);
        }
        else
        {
            // Otherwise the bins between lo and hi are averaged, clamped to 1..numBins: lo / bw =
            // 10.2 and hi / bw = 12.7 average bins 11 and 12. When no bin falls inside, bin a
            // alone is used.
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

void MatchCapture::clearSumsLocked() noexcept
{
    std::fill (std::begin (powerSum), std::end (powerSum), 0.0);
    blocksAnalysed = 0;
    std::fill (std::begin (levelSum), std::end (levelSum), 0.0);
    std::fill (std::begin (relativeSum), std::end (relativeSum), 0.0);
    std::fill (std::begin (relativeSquareSum), std::end (relativeSquareSum), 0.0);
    std::fill (std::begin (frameCount), std::end (frameCount), 0.0);
    // trackerReady false makes the next temporal block rebuild the filters for its rate; seconds
    // is reset by the callers, not here.
    trackerReady = false;
}

void MatchCapture::accumulateLocked (const CaptureBlock& block, const double* points)
{
    // Checked again under the lock: the capture may have been stopped or restarted while the
    // block was being transformed.
    if (block.generation != captureGeneration.load (std::memory_order_relaxed))
        return;

    const double sr = block.sampleRate;

    // A rate change mid-capture restarts the sums, so blocks at different rates are not averaged
    // together.
    if (analysisSampleRate > 0.0 && std::abs (analysisSampleRate - sr) > 0.01)
    {
        seconds = 0.0;
        clearSumsLocked();
    }

    analysisSampleRate = sr;

    for (int j = 0; j < numPoints; ++j)
        powerSum[j] += points[j];

    ++blocksAnalysed;
    seconds += blockLength / sr;

    if (wantsTemporal)
        analyseTemporalLocked (block);

    // progressLocked runs with the shared lock held when called from run.
    progressLocked (seconds);
}

void MatchCapture::analyseTemporalLocked (const CaptureBlock& block)
{
    const double sr = block.sampleRate;

    if (!trackerReady)
    {
        // One-pole coefficient with a 3 ms time constant: at 48 kHz, exp(-1/144), about 0.993.
        envelopeCoefficient = static_cast<float> (std::exp (-1.0 / (sr * 0.003)));
        frameCounter = 0;
        // 0.1 s of warm-up, 4800 samples at 48 kHz, lets filters and envelopes settle before
        // frames are counted.
        warmupSamples = static_cast<int32_t> (std::round (sr * 0.1));

        for (int k = 0; k < numTemporalBands; ++k)
        {
            auto& t = trackerBands[static_cast<size_t> (k)];
            t = BandTracker {};
            const double f = MatchProfile::bandFrequency (k);
            // Bands at or above 0.45 times the rate are disabled and not tracked.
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

    // One trapezoidal step: updates both integrator states and returns the band-pass output v1.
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

        // During warm-up the filters and envelopes still run. warmupSamples and frameCounter are
        // members, so both carry across blocks.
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
            // The louder channel sets the level; at or below 1e-14 (-140 dB) the band is left out
            // of this frame.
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

            // Taking levels relative to the frame's cross-band mean removes changes in overall
            // loudness and keeps the band's spectral balance.
            const double relative = levels[k] - mean;
            levelSum[k] += levels[k];
            relativeSum[k] += relative;
            relativeSquareSum[k] += relative * relative;
            frameCount[k] += 1.0;
        }
    }
}
