/*
 * A test replica of the processor's band chain. ReferenceBandLoop reads KyrelAudioProcessor's raw
 * parameter atomics on each block, oversamples up if an oversampler exists, and runs each audible
 * band in index order over the whole block. It then samples back down and applies output gain.
 * Each Band owns its smoothers, two SlopeFilters and a ReferenceDetector, and the detector's
 * reduction reaches the filters only at the next 32-sample redesign. prepare must run before
 * process, and a change of oversampling factor re-prepares all bands, which clears their state.
 */
#pragma once

#include "PluginProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cmath>

// A plain, sample-by-sample rendering of the band chain, written for clarity rather than
// speed: every sample steps the smoothers, every 32nd redesigns both filters, and the detector
// computes its ballistics coefficient, level and knee on every sample. The processor skips work
// whose result it already knows; comparing the two bit for bit proves the skipping exact.
namespace kyrel_test
{
// Gain computer fed by the band signal: a 3 ms mean-square follower, then an attack/release
// envelope on its root, then a soft-knee curve. threshold and knee are in dB, attack and release
// in ms, and reductionDb is a positive dB amount to subtract.
struct ReferenceDetector
{
    double sampleRate = 44100.0;
    float threshold = -24.0f, ratio = 2.0f, attack = 15.0f, release = 150.0f, knee = 6.0f;
    float rmsCoefficient = 0.0f, meanSquare = 0.0f, envelope = 0.0f, reductionDb = 0.0f;

    void prepare (double rate)
    {
        sampleRate = rate;
        // Time constant of 3 ms in samples: at 44100 Hz that is 132.3 samples, so the coefficient
        // is exp(-1/132.3), about 0.9925.
        rmsCoefficient = static_cast<float> (std::exp (-1.0 / (0.003 * rate)));
        meanSquare = envelope = reductionDb = 0.0f;
    }

    void processSample (float x)
    {
        const auto fs = static_cast<float> (sampleRate);
        meanSquare = rmsCoefficient * meanSquare + (1.0f - rmsCoefficient) * (x * x);
        const float rms = std::sqrt (meanSquare);
        // Attack applies while the RMS rises above the envelope, release otherwise. The 0.01 ms
        // and 1 ms floors keep the time positive so the exponent stays finite.
        const float time = rms > envelope ? std::max (attack, 0.01f) : std::max (release, 1.0f);
        // Recomputed on every sample from the current time. For example, 15 ms at 44100 Hz is
        // 661.5 samples, giving a coefficient of about 0.9985.
        const float coef = std::exp (-1.0f / (time * 0.001f * fs));
        envelope = envelope * coef + rms * (1.0f - coef);

        // The -120 dB floor also covers a zero envelope, where log10 would give minus infinity.
        const float level = envelope > 0.0f ? std::max (20.0f * std::log10 (envelope), -120.0f) : -120.0f;
        const float over = level - threshold;
        const float kw = std::max (knee, 0.0f);
        // Slope of the reduction above threshold. Ratio 2 gives 0.5, and any ratio below 1 is
        // clamped to 1, giving 0 and so no reduction.
        const float s = 1.0f - 1.0f / std::max (ratio, 1.0f);

        // With threshold -24, knee 6 and ratio 2, a level of -20 gives over 4 (≥ 3), so 2 dB. A
        // level of -24 sits inside the knee and gives 0.5·3²/12 = 0.375 dB. The 0.001 floor guards
        // the division.
        if (over <= -kw / 2.0f)
            reductionDb = 0.0f;
        else if (over >= kw / 2.0f)
            reductionDb = over * s;
        else
            reductionDb = s * ((over + kw / 2.0f) * (over + kw / 2.0f)) / (2.0f * std::max (kw, 0.001f));
    }
};

/** The band chain of the processor p, driven by p's parameters, with state of its own. */
class ReferenceBandLoop
{
public:
    // Keeps a reference only to read p's parameter atomics, so p must outlive this object.
    explicit ReferenceBandLoop (KyrelAudioProcessor& paramsSource)
        : p (paramsSource)
    {
    }

    void prepare (double sampleRate, int blockSize, int numChannels)
    {
        // The oversampler is prepared at the current oversampling index first, because
        // prepareBands reads the factor and rate it settles on.
        oversampler.prepare (sampleRate, blockSize, numChannels, index());
        prepareBands();
    }

    void process (juce::AudioBuffer<float>& buffer)
    {
        // Denormal handling changes filter state values, so this must run under the same flush
        // mode as the code it is compared with.
        juce::ScopedNoDenormals noDenormals; // as on the audio thread
        const int factorBefore = oversampler.getFactor();
        // A re-prepare clears all filter, smoother and detector state, so it happens only when
        // following the index actually changed the factor.
        if (oversampler.followIndex (index()) && oversampler.getFactor() != factorBefore)
            prepareBands();

        // Bypass returns after the factor has been followed, leaving the buffer untouched and
        // skipping the output gain too.
        if (on (p.bypassRaw))
            return;

        juce::dsp::AudioBlock<float> host (buffer);
        auto* os = oversampler.oversampling.get();
        // With no oversampling object, the bands run directly on the host-rate block.
        auto block = os != nullptr ? os->processSamplesUp (host) : host;

        bool anySolo = false;
        // A band counts as soloed only while it is also active.
        for (size_t n = 0; n < 100; ++n)
            anySolo = anySolo || (on (p.bandRaw[n][BandParam::active]) && on (p.bandRaw[n][BandParam::solo]));

        // Audible bands run in series in index order, each on the output of the previous one.
        // While any band is soloed, only soloed bands run.
        for (size_t n = 0; n < 100; ++n)
            if (on (p.bandRaw[n][BandParam::active]) && !on (p.bandRaw[n][BandParam::mute]) &&
                !(anySolo && !on (p.bandRaw[n][BandParam::solo])))
                processBand (n, block, anySolo);

        if (os != nullptr)
            os->processSamplesDown (host);

        // The output gain is in dB and is applied at the host rate after the downsampling.
        buffer.applyGain (juce::Decibels::decibelsToGain (p.outputRaw->load()));
    }

    // The dB offset used in the slot's most recent coefficient design. It is 0 after prepare and
    // stays unchanged for bands that are not processed.
    float publishedReduction (size_t slot) const { return bands[slot].published; }

private:
    // rate is the oversampled rate. right is the second filter used for the right channel in mode
    // 0, and sinceUpdate counts samples since the last redesign.
    struct Band
    {
        double rate = 44100.0;
        SlopeFilter main, right;
        ReferenceDetector detector;
        juce::SmoothedValue<float> frequency, gain, q;
        float published = 0.0f;
        int sinceUpdate = 0;
    };

    static bool on (const std::atomic<float>* raw) { return raw->load() >= 0.5f; }
    static int rounded (const std::atomic<float>* raw) { return juce::roundToInt (raw->load()); }
    int index() const { return rounded (p.oversamplingRaw); }

    void prepareBands()
    {
        // Band rate is the factor times the host rate, floored at 1 Hz.
        const double rate = std::max (1.0, oversampler.getFactor() * oversampler.sampleRate);
        for (auto& b : bands)
        {
            b.rate = rate;
            b.detector.prepare (rate);
            // A 20 ms ramp, computed from the float constant: at 48000 Hz this gives 959.99998,
            // which floors to 959 rather than 960.
            const auto steps = static_cast<int> (std::floor (rate * static_cast<double> (0.02f)));
            b.frequency.reset (steps);
            b.gain.reset (steps);
            b.q.reset (steps);
            b.main.reset();
            b.right.reset();
            b.published = 0.0f;
            // Starting at 32 forces a redesign on the first processed sample.
            b.sinceUpdate = 32;
        }
    }

    // Parameters are read once per block. Smoothers and the update counter advance on every
    // sample, even on samples where the band then does nothing.
    void processBand (size_t n, juce::dsp::AudioBlock<float>& block, bool anySolo)
    {
        auto& b = bands[n];
        const float frequency = p.bandRaw[n][BandParam::frequency]->load(),
                    gain = p.bandRaw[n][BandParam::gain]->load(), q = p.bandRaw[n][BandParam::q]->load();
        const auto type = static_cast<FilterType> (rounded (p.bandRaw[n][BandParam::filterType]));
        const auto slope = static_cast<FilterSlope> (rounded (p.bandRaw[n][BandParam::filterSlope]));
        const int mode = rounded (p.bandRaw[n][BandParam::channelMode]);
        const bool dynamic = on (p.bandRaw[n][BandParam::dynamicEnabled]);
        const float range = p.bandRaw[n][BandParam::range]->load();

        b.frequency.setTargetValue (frequency);
        b.q.setTargetValue (q);
        b.gain.setTargetValue (gain);
        b.detector.threshold = p.bandRaw[n][BandParam::threshold]->load();
        b.detector.ratio = p.bandRaw[n][BandParam::ratio]->load();
        b.detector.attack = p.bandRaw[n][BandParam::attack]->load();
        b.detector.release = p.bandRaw[n][BandParam::release]->load();
        b.detector.knee = p.bandRaw[n][BandParam::knee]->load();

        const bool twoChannels = block.getNumChannels() > 1;
        float* ch0 = block.getChannelPointer (0);
        float* ch1 = twoChannels ? block.getChannelPointer (1) : nullptr;

        for (size_t i = 0; i < block.getNumSamples(); ++i)
        {
            const float f = b.frequency.getNextValue();
            const float qs = b.q.getNextValue();
            const float g = b.gain.getNextValue();

            // The counter persists across blocks, so redesigns fall every 32 samples of the band's
            // own stream, not at block starts. Each redesign uses that sample's smoothed values
            // and the detector's reduction from earlier samples.
            if (b.sinceUpdate >= 32)
            {
                b.sinceUpdate = 0;
                // A positive range caps the dynamic cut, while a range of zero or below leaves it
                // uncapped. For example, a reduction of 5 dB with range 3 gives 3, so a 6 dB gain
                // is designed as 3 dB.
                float offset = dynamic ? b.detector.reductionDb : 0.0f;
                if (range > 0.0f)
                    offset = std::min (offset, range);
                b.published = offset;
                b.main.setCoefficients (b.rate, f, g - offset, qs, type, slope);
                // The right filter is redesigned only in mode 0, the only mode that runs it.
                if (mode == 0)
                    b.right.setCoefficients (b.rate, f, g - offset, qs, type, slope);
            }
            ++b.sinceUpdate;

            const float L = ch0[i];
            const float R = twoChannels ? ch1[i] : L;
            float detectorSignal = 0.0f;

            // The solo path sends the band's second output, divided by q (floored at 0.05), to
            // both channels. Its source is chosen by mode: 4 takes right, 2 side, 1 mid, and any
            // other mode takes left.
            if (anySolo)
            {
                const float x = mode == 4 ? R : mode == 2 ? (L - R) * 0.5f : mode == 1 ? (L + R) * 0.5f : L;
                float d;
                b.main.processSample (x, d);
                const float out = d / std::max (qs, 0.05f);
                ch0[i] = out;
                if (twoChannels)
                    ch1[i] = out;
                detectorSignal = std::abs (d);
            }
            else if (mode == 0)
            {
                float dL, dR;
                ch0[i] = b.main.processSample (L, dL);
                const float yR = b.right.processSample (R, dR);
                if (twoChannels)
                    ch1[i] = yR;
                // The detector follows the louder of the two channels' band signals.
                detectorSignal = std::max (std::abs (dL), std::abs (dR));
            }
            else if (mode == 1 || mode == 2)
            {
                // Halving on encode makes mid ± side restore L and R: L=1 and R=0.5 give M=0.75
                // and S=0.25, so 1 and 0.5 come back.
                const float M = (L + R) * 0.5f, S = (L - R) * 0.5f;
                float d;
                const float filtered = b.main.processSample (mode == 1 ? M : S, d);
                const float mid = mode == 1 ? filtered : M, side = mode == 2 ? filtered : S;
                ch0[i] = mid + side;
                if (twoChannels)
                    ch1[i] = mid - side;
                detectorSignal = std::abs (d);
            }
            else if (mode == 3 || (mode == 4 && twoChannels))
            {
                float d;
                // Mode 3 filters the first channel in place, mode 4 the second.
                float* x = mode == 3 ? &ch0[i] : &ch1[i];
                *x = b.main.processSample (*x, d);
                detectorSignal = std::abs (d);
            }
            else
            {
                continue; // "Right" on one channel, or an unknown mode: no filter, no detector
            }

            // The detector runs after filtering, so this sample's reduction can reach the
            // coefficients only at a later redesign.
            if (dynamic)
                b.detector.processSample (detectorSignal);
        }
    }

    KyrelAudioProcessor& p;
    Oversampler oversampler;
    // One entry per band slot, matching the 100-slot loops in process.
    std::array<Band, 100> bands;
};
} // namespace kyrel_test
