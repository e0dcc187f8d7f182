#include "dsp/PitchShifter.h"

#include "dsp/ShifterMaths.h"
#include "dsp/ShifterSynthesis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavrin
{

namespace
{
using shifterMaths::wrapPhase;

/** Calls shorter than this share one step of a frame's work when the computation is split. */
constexpr int splitCallSamples = 64;
/** Frame work is cut into this many bin ranges for the magnitude/phase pass and for the synthesis pass. */
constexpr int polarRanges = SpectralAnalysis::polarRanges;
constexpr int synthesisRanges = 4;
/** Measured relative costs of the tasks (per channel, or per frame for the shared ones), used to spread a frame's
    work evenly over its steps. */
constexpr int analyseCost = 34, polarCost = 16, peakCost = 8, envelopeCost = 19, propagateCost = 8, synthesisCost = 50,
              inverseCost = 29;

/** Largest boost the formant correction may give a bin (+18 dB). */
constexpr float maxFormantBoost = 7.943282347f;
/** Formant base used while none has been set: 250 Hz at 48 kHz, as a fraction of the rate. */
constexpr float defaultFormantBase = 250.0f / 48000.0f;

/** Largest change of a peak's phase offset per frame while realigning at factor 1: 0.03 rad per 8 ms is 0.6 Hz. */
constexpr double realignStep = 0.03;

/** Transposition factors are kept inside four octaves either way. */
constexpr float minFactor = 1.0f / 16.0f, maxFactor = 16.0f;

/** Small deterministic generator for the initial synthesis phases. */
inline uint32_t nextRandom (uint32_t& state) noexcept
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

/** Flushes denormals to zero while alive (SSE control register), restoring the caller's mode after: decaying
    spectra would otherwise drop into slow denormal arithmetic. */
struct DenormalsOff
{
#if defined(__SSE2__)
    DenormalsOff() noexcept : saved (_mm_getcsr()) { _mm_setcsr (saved | 0x8040u); } // flush-to-zero, denormals-are-zero
    ~DenormalsOff() { _mm_setcsr (saved); }
    unsigned int saved;
#endif
};

inline float sanitizeControl (float x, float lo, float hi, float fallback) noexcept
{
    if (! std::isfinite (x))
        return fallback;
    return std::clamp (x, lo, hi);
}
} // namespace

PitchShifter::PitchShifter (uint32_t s) : seed (s) {}

PitchShifter::~PitchShifter() = default;

void PitchShifter::configure (int numChannels, int blockSamples, int intervalSamples, bool splitComputation)
{
    channelCount = std::clamp (numChannels, 1, 16);
    blockSize = std::clamp (blockSamples, 16, 1 << 18);
    interval = std::clamp (intervalSamples, 1, blockSize / 2);
    fftSize = shifterMaths::transformLengthFor (blockSize);
    binCount = fftSize / 2 + 1;

    stepCount = splitComputation ? std::max (1, interval / splitCallSamples) : 1;
    stepOffsets.assign (static_cast<size_t> (stepCount), 0);
    for (int j = 0; j < stepCount; ++j)
        stepOffsets[static_cast<size_t> (j)] = static_cast<int> (static_cast<int64_t> (j) * interval / stepCount);

    // The frame's last task adds its output stepOffsets.back() samples after the frame's newest input arrived;
    // its first output sample must not have been played by then.
    totalLatency = blockSize - 1 + stepOffsets.back();
    analysisLatency = blockSize - 1 - blockSize / 2;

    ringSize = 1;
    while (ringSize < std::max (blockSize + interval, totalLatency + 1) + splitCallSamples)
        ringSize *= 2;

    analysis = std::make_shared<SpectralAnalysis>();
    analysis->configure (channelCount, blockSize, fftSize, ringSize);

    // Periodic Hann for analysis (in the analysis) and synthesis. The synthesis window divides by the overlap-added
    // squared window at each position of the hop, so that any hop reconstructs exactly.
    std::vector<double> window (static_cast<size_t> (blockSize));
    for (int i = 0; i < blockSize; ++i)
        window[static_cast<size_t> (i)] = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / blockSize);
    std::vector<double> overlap (static_cast<size_t> (interval), 0.0);
    for (int i = 0; i < blockSize; ++i)
        overlap[static_cast<size_t> (i % interval)] += window[static_cast<size_t> (i)] * window[static_cast<size_t> (i)];

    synthesisWindow = allocateFftw<float> (blockSize);
    windowProduct = allocateFftw<float> (blockSize);
    for (int i = 0; i < blockSize; ++i)
    {
        const double sum = overlap[static_cast<size_t> (i % interval)];
        synthesisWindow[i] = sum > 1.0e-9 ? static_cast<float> (window[static_cast<size_t> (i)] / (sum * fftSize)) : 0.0f;
        windowProduct[i] = sum > 1.0e-9 ? static_cast<float> (window[static_cast<size_t> (i)] * window[static_cast<size_t> (i)] / sum) : 0.0f;
    }
    coverage = allocateFftw<float> (ringSize);

    channels.clear();
    channels.resize (static_cast<size_t> (channelCount));
    for (auto& ch : channels)
    {
        ch.outputRing = allocateFftw<float> (ringSize);
        ch.outPhase = allocateFftw<double> (binCount);
    }
    frame = allocateFftw<float> (fftSize);
    outSpectrum = allocateFftw<float> (2 * binCount);
    ownEnvelope.configure (binCount);
    peakPhase = allocateFftw<double> (binCount);
    peakPhaseSingle = allocateFftw<float> (binCount);
    peakUnitRe = allocateFftw<float> (binCount);
    peakUnitIm = allocateFftw<float> (binCount);
    peakRotationRe = allocateFftw<float> (binCount);
    peakRotationIm = allocateFftw<float> (binCount);
    realTransform.prepare (fftSize);

    buildSchedule();
    reset();
}

void PitchShifter::shareAnalysisOf (PitchShifter& leader)
{
    if (&leader == this || leader.channelCount != channelCount || leader.blockSize != blockSize
        || leader.fftSize != fftSize || leader.ringSize != ringSize || leader.stepCount != stepCount)
        return; // only shifters configured alike can share
    analysis = leader.analysis;
    reset();
}

void PitchShifter::buildSchedule()
{
    // Channel by channel the analysis, then the work shared by the channels (peaks and envelope of their summed
    // magnitudes), then channel by channel the synthesis. The step field holds each item's cost for now.
    schedule.clear();
    constexpr int unit = polarRanges * synthesisRanges;
    auto addRanges = [this] (Task task, int channel, int ranges, int cost) {
        for (int r = 0; r < ranges; ++r)
            schedule.push_back ({ task, channel, r, cost });
    };
    for (int c = 0; c < channelCount; ++c)
    {
        schedule.push_back ({ Task::analyse, c, 0, analyseCost * unit });
        addRanges (Task::polar, c, polarRanges, polarCost * synthesisRanges);
    }
    schedule.push_back ({ Task::peaks, 0, 0, peakCost * unit });
    schedule.push_back ({ Task::envelope, 0, 0, envelopeCost * unit });
    for (int c = 0; c < channelCount; ++c)
    {
        schedule.push_back ({ Task::propagate, c, 0, propagateCost * unit });
        addRanges (Task::synthesise, c, synthesisRanges, synthesisCost * polarRanges);
        schedule.push_back ({ Task::inverse, c, 0, inverseCost * unit });
    }

    // Cut the sequence into stepCount consecutive groups with the smallest largest group: the least load any
    // single call can be given (a binary search on that load, packing greedily).
    std::vector<int64_t> costs;
    for (const auto& item : schedule)
        costs.push_back (item.step);
    auto stepsNeeded = [&costs] (int64_t limit) {
        int steps = 1;
        int64_t load = 0;
        for (int64_t cost : costs)
        {
            if (load + cost > limit)
                ++steps, load = 0;
            load += cost;
        }
        return steps;
    };
    int64_t low = *std::max_element (costs.begin(), costs.end()), high = 0;
    for (int64_t cost : costs)
        high += cost;
    while (low < high)
    {
        const int64_t middle = (low + high) / 2;
        if (stepsNeeded (middle) <= stepCount)
            high = middle;
        else
            low = middle + 1;
    }
    int step = 0;
    int64_t load = 0;
    for (size_t i = 0; i < schedule.size(); ++i)
    {
        if (load + costs[i] > low)
            ++step, load = 0;
        load += costs[i];
        schedule[i].step = std::min (step, stepCount - 1);
    }

    firstItemOfStep.assign (static_cast<size_t> (stepCount + 1), static_cast<int> (schedule.size()));
    for (int i = static_cast<int> (schedule.size()) - 1; i >= 0; --i)
        firstItemOfStep[static_cast<size_t> (schedule[static_cast<size_t> (i)].step)] = i;
    for (int j = stepCount - 1; j >= 0; --j)
        firstItemOfStep[static_cast<size_t> (j)] =
            std::min (firstItemOfStep[static_cast<size_t> (j)], firstItemOfStep[static_cast<size_t> (j + 1)]);
}

int PitchShifter::inputLatency() const noexcept { return analysisLatency; }
int PitchShifter::outputLatency() const noexcept { return totalLatency - analysisLatency; }

void PitchShifter::setTransposeFactor (float factor, float /* tonalityLimit: ignored */) noexcept
{
    transposeFactor = sanitizeControl (factor, minFactor, maxFactor, 1.0f);
}

void PitchShifter::setFormantFactor (float factor, bool compensate) noexcept
{
    formantFactor = sanitizeControl (factor, minFactor, maxFactor, 1.0f);
    formantCompensation = compensate;
}

void PitchShifter::setFormantBase (float baseFrequency) noexcept
{
    formantBase = std::isfinite (baseFrequency) && baseFrequency > 0.0f && baseFrequency < 0.5f ? baseFrequency : 0.0f;
}

void PitchShifter::setOutputWeight (float weight) noexcept { outputWeight = weight; }

void PitchShifter::reset() noexcept
{
    if (channels.empty())
        return;

    // Every channel starts from the same random phases, so that channels carrying the same signal stay identical
    // (a mono voice on two channels keeps a centred image); the seed decorrelates instances.
    uint32_t state = seed * 2654435761u + 0x9e3779b9u;
    if (state == 0)
        state = 1;
    double* first = channels.front().outPhase.get();
    for (int k = 0; k < binCount; ++k)
        first[k] = (nextRandom (state) * (1.0 / 4294967296.0) * 2.0 - 1.0) * juce::MathConstants<double>::pi;
    for (auto& ch : channels)
    {
        std::copy (first, first + binCount, ch.outPhase.get());
        std::fill (ch.outputRing.get(), ch.outputRing.get() + ringSize, 0.0f);
    }
    std::fill (coverage.get(), coverage.get() + ringSize, 0.0f);
    crossfadeEnd = 0;
    analysis->reset();
    frameExact = true; // the first frame finds the phases aligned
    frameRealigns = frameLeftOffset = false;
    frameSkipped = frameCopiesChannelZero = false;
    samplesIn = 0;
    frameEnd = 0;
    zeroWeightSamples = 0;
    hopCounter = 0;
    nextStep = stepCount;
}

void PitchShifter::process (const float* const* inputs, int inputSamples, float* const* outputs, int outputSamples) noexcept
{
    if (outputs == nullptr)
        return;
    const int n = inputs == nullptr || channels.empty() ? 0 : std::max (0, std::min (inputSamples, outputSamples));
    const int mask = ringSize - 1;
    const DenormalsOff denormalsOff;

    // Input and output move together, a run at a time up to the next sample at which a step of frame work is due;
    // the step runs after that sample's input is stored and before its output is read.
    for (int done = 0; done < n;)
    {
        const int target = nextStep < stepCount ? stepOffsets[static_cast<size_t> (nextStep)] : 0;
        int untilEvent = target - hopCounter;
        if (untilEvent <= 0)
            untilEvent += interval;
        const int chunk = std::min (n - done, untilEvent);
        const int64_t chunkStart = samplesIn;

        const float* in[16];
        for (int c = 0; c < channelCount; ++c)
            in[c] = inputs[c] + done;
        analysis->store (in, chunkStart, chunk);
        samplesIn += chunk;
        zeroWeightSamples = outputWeight == 0.0f ? zeroWeightSamples + chunk : 0;
        hopCounter = static_cast<int> ((hopCounter + chunk) % interval);

        if (chunk == untilEvent)
        {
            if (nextStep >= stepCount)
            {
                startFrame();
                nextStep = 0;
            }
            runStep (nextStep++);
        }

        for (int c = 0; c < channelCount; ++c)
        {
            float* out = outputs[c] + done;
            float* ring = channels[static_cast<size_t> (c)].outputRing.get();
            for (int i = 0; i < chunk; ++i)
            {
                const int64_t position = (chunkStart + i) & mask;
                out[i] = ring[position];
                ring[position] = 0.0f;
            }
        }
        if (chunkStart < crossfadeEnd)
            addDelayedInput (outputs, done, chunkStart, chunk);
        done += chunk;
    }

    for (int c = 0; c < channelCount; ++c)
        if (outputs[c] != nullptr && outputSamples > n)
            std::fill (outputs[c] + n, outputs[c] + outputSamples, 0.0f);
}

void PitchShifter::addDelayedInput (float* const* outputs, int offset, int64_t start, int n) noexcept
{
    // Where the frames computed since coming back do not yet reconstruct the output, the delayed input fills in.
    const int mask = ringSize - 1;
    const int count = static_cast<int> (std::min<int64_t> (n, crossfadeEnd - start));
    for (int c = 0; c < channelCount; ++c)
    {
        const float* input = analysis->inputHistory (c);
        float* out = outputs[c] + offset;
        for (int i = 0; i < count; ++i)
        {
            const int64_t source = start + i - totalLatency;
            const float dry = source >= 0 ? input[source & mask] : 0.0f;
            out[i] += dry * (1.0f - coverage[(start + i) & mask]);
        }
    }
    for (int i = 0; i < count; ++i)
        coverage[(start + i) & mask] = 0.0f;
}

void PitchShifter::startFrame() noexcept
{
    frameEnd = samplesIn - 1;

    // A voice mixed at zero for a whole window does no work and gives silence, or the delayed input if asked; coming
    // back, it starts over as after a reset, from the input history, and its output fades in (or cross-fades from
    // the input) as the overlap-add fills up again over one window.
    const bool skip = zeroWeightSamples >= blockSize;
    if (skip && ! frameSkipped)
    {
        for (auto& ch : channels)
            std::fill (ch.outputRing.get(), ch.outputRing.get() + ringSize, 0.0f);
        std::fill (coverage.get(), coverage.get() + ringSize, 0.0f);
        crossfadeEnd = passesInputWhileIdle ? std::numeric_limits<int64_t>::max() : 0;
    }
    else if (frameSkipped && ! skip)
    {
        frameExact = true;
        frameRealigns = frameLeftOffset = false;
        if (passesInputWhileIdle)
            crossfadeEnd = frameEnd + 1 + totalLatency; // the end of the first new frame's output
    }
    frameSkipped = skip;
    if (skip)
        return;
    analysis->beginFrame (frameEnd);

    frameFactor = transposeFactor;
    frameFormantFactor = formantFactor;
    frameCompensation = formantCompensation;
    frameFormantBase = formantBase;
    // At factor 1 a frame passes unchanged once the synthesis phases are the analysis phases. After transposed
    // frames they are not: unity frames then run the phase vocoder and pull each peak's phase offset back by at
    // most realignStep per frame (a brief pitch deviation below 1 Hz) instead of jumping, which would cancel the
    // overlapping frames against each other for a few tens of milliseconds.
    if (frameExact)
        synthesisAligned = true;
    else if (frameRealigns)
        synthesisAligned = ! frameLeftOffset;
    else
        synthesisAligned = false;
    const bool unity = frameFactor == 1.0f && frameFormantFactor == 1.0f;
    frameExact = unity && synthesisAligned;
    frameRealigns = unity && ! synthesisAligned;
    frameLeftOffset = false;
    // The scale at which the formants should end up: kept in place (or moved by the formant factor) with
    // compensation, moving with the pitch without.
    const float desiredScale = frameCompensation ? frameFormantFactor : frameFactor * frameFormantFactor;
    frameCorrectsFormants = ! frameExact && desiredScale != frameFactor;
    frameFormantScale = desiredScale;

    // Channels whose analysis and synthesis phases are channel 0's would compute channel 0 again: they copy it.
    frameCopiesChannelZero = analysis->channelsIdentical();
    for (int c = 1; c < channelCount && frameCopiesChannelZero; ++c)
        frameCopiesChannelZero = std::memcmp (channels[static_cast<size_t> (c)].outPhase.get(), channels.front().outPhase.get(),
                                              sizeof (double) * static_cast<size_t> (binCount)) == 0;
}

void PitchShifter::runStep (int step) noexcept
{
    if (frameSkipped)
        return;
    const int end = firstItemOfStep[static_cast<size_t> (step + 1)];
    for (int i = firstItemOfStep[static_cast<size_t> (step)]; i < end; ++i)
    {
        const auto& item = schedule[static_cast<size_t> (i)];
        switch (item.task)
        {
            case Task::analyse: analysis->transform (item.channel); break;
            case Task::polar: analysis->computePolar (item.channel, item.range, ! frameExact); break;
            case Task::peaks:
                if (! frameExact)
                    analysis->findPeaks();
                break;
            case Task::envelope: estimateEnvelope(); break;
            case Task::propagate: propagatePeaks (item.channel); break;
            case Task::synthesise: synthesise (item.channel, item.range); break;
            case Task::inverse: inverse (item.channel); break;
        }
    }
}

void PitchShifter::estimateEnvelope() noexcept
{
    if (! frameCorrectsFormants)
        return;

    // The envelope's smoothing spans one harmonic spacing; without a known fundamental that of a low voice. Voices
    // sharing an analysis and a fundamental share the envelope too.
    const float base = frameFormantBase > 0.0f ? frameFormantBase : defaultFormantBase;
    const int width = std::clamp (static_cast<int> (std::lround (static_cast<double> (base) * fftSize)), 2, std::max (2, binCount / 4));
    frameEnvelope = analysis->envelope (width);
    if (frameEnvelope == nullptr)
    {
        ownEnvelope.estimate (analysis->linkedMagnitude(), width);
        frameEnvelope = &ownEnvelope;
    }
}

void PitchShifter::propagatePeaks (int channel) noexcept
{
    if (frameExact || (frameCopiesChannelZero && channel > 0))
        return;

    // Phase propagation at the peaks: the new synthesis phase is the old one at the bin the peak lands on,
    // advanced by the transposed phase advance of the analysed partial. The rotation stored with each peak turns
    // a bin's unit phasor into its synthesis phasor: the peak's new phase, less the peak's analysis phase.
    const int bins = binCount;
    const SpectralAnalysis& in = *analysis;
    const int count = in.peakCount();
    const int32_t* __restrict list = in.peaks();
    const float* __restrict centre = in.peakCentres();
    const double factor = frameFactor;
    const float* __restrict phase = in.phase (channel);
    const float* __restrict previous = in.previousPhase (channel);
    const float* __restrict unit = in.unitPhasors (channel);
    const double* __restrict outPhase = channels[static_cast<size_t> (channel)].outPhase.get();
    double* __restrict newPhases = peakPhase.get();
    float* __restrict singlePhases = peakPhaseSingle.get();
    float* __restrict unitRe = peakUnitRe.get();
    float* __restrict unitIm = peakUnitIm.get();
    const double advancePerBin = juce::MathConstants<double>::twoPi * interval / fftSize;
    const bool realign = frameRealigns;
    bool leftOffset = false;
    for (int i = 0; i < count; ++i)
    {
        const int p = list[i];
        // The whole advance, cycles included: it is scaled by the factor.
        const double expected = advancePerBin * p;
        const double advance = expected + wrapPhase (static_cast<double> (phase[p]) - previous[p] - expected);
        const int landing = std::min (bins - 1, static_cast<int> (centre[i] * factor + 0.5));
        double newPhase = wrapPhase (outPhase[landing] + factor * advance);
        if (realign)
        {
            const double offset = wrapPhase (newPhase - phase[p]);
            const double remaining = offset - std::clamp (offset, -realignStep, realignStep);
            leftOffset |= remaining != 0.0;
            newPhase = static_cast<double> (phase[p]) + remaining;
        }
        newPhases[i] = newPhase;
        singlePhases[i] = static_cast<float> (newPhase);
        unitRe[i] = unit[2 * p];
        unitIm[i] = unit[2 * p + 1];
    }
    frameLeftOffset = frameLeftOffset || leftOffset;

    // The phasors of the new phases, in a loop that vectorises: Taylor series over the whole -pi..pi
    // (to x^15 and x^16, error about 1e-6), then the rotation e^(i new) conj(unit).
    float* __restrict rotationRe = peakRotationRe.get();
    float* __restrict rotationIm = peakRotationIm.get();
    for (int i = 0; i < count; ++i)
    {
        const float s = shifterMaths::sineSeries (singlePhases[i]);
        const float c = shifterMaths::cosineSeries (singlePhases[i]);
        const float ur = unitRe[i], ui = unitIm[i];
        rotationRe[i] = c * ur + s * ui;
        rotationIm[i] = s * ur - c * ui;
    }
}

void PitchShifter::synthesise (int channel, int range) noexcept
{
    const int begin = binCount * range / synthesisRanges, end = binCount * (range + 1) / synthesisRanges;
    double* __restrict outPhase = channels[static_cast<size_t> (channel)].outPhase.get();
    if (frameCopiesChannelZero && channel > 0)
    {
        // The spectrum is not needed: the inverse adds channel 0's frame.
        const double* source = channels.front().outPhase.get();
        std::copy (source + begin, source + end, outPhase + begin);
        return;
    }

    const SpectralAnalysis& in = *analysis;
    float* __restrict out = outSpectrum.get();
    const float* __restrict phase = in.phase (channel);

    if (frameExact)
    {
        std::memcpy (out + 2 * begin, in.spectrum (channel) + 2 * begin, sizeof (float) * 2 * static_cast<size_t> (end - begin));
        for (int k = begin; k < end; ++k)
            outPhase[k] = phase[k];
        return;
    }

    shifterSynthesis::Frame f {};
    f.magnitude = in.magnitude (channel);
    f.phase = phase;
    f.unit = in.unitPhasors (channel);
    f.level = frameCorrectsFormants ? frameEnvelope->level() : nullptr;
    f.inverseLevel = frameCorrectsFormants ? frameEnvelope->inverse() : nullptr;
    f.peaks = in.peaks();
    f.peakCentres = in.peakCentres();
    f.peakPhases = peakPhase.get();
    f.rotationRe = peakRotationRe.get();
    f.rotationIm = peakRotationIm.get();
    f.peakCount = in.peakCount();
    f.bins = binCount;
    f.factor = frameFactor;
    f.formantsInPlace = frameFormantScale == 1.0f;
    f.inverseFormantScale = 1.0 / frameFormantScale;
    f.maxBoost = maxFormantBoost;
    f.out = outSpectrum.get();
    f.outPhase = outPhase;
    shifterSynthesis::synthesise (synthesisForm, f, begin, end);
}

void PitchShifter::inverse (int channel) noexcept
{
    // A channel copying channel 0 adds the frame channel 0's inverse left in the buffer.
    if (! (frameCopiesChannelZero && channel > 0))
        realTransform.inverse (outSpectrum.get(), frame.get());

    // Undo the rotation; what falls into the padding is outside the synthesis window and is dropped.
    const int mask = ringSize - 1;
    const int half = blockSize / 2;
    const int64_t first = frameEnd - blockSize + 1 + totalLatency;
    const float* __restrict w = synthesisWindow.get();
    float* __restrict ring = channels[static_cast<size_t> (channel)].outputRing.get();
    auto addWindowed = [&] (const float* __restrict source, int from, int to) {
        for (int i = from; i < to;)
        {
            const int position = static_cast<int> ((first + i) & mask);
            const int run = std::min (to - i, ringSize - position);
            for (int n = 0; n < run; ++n)
                ring[position + n] += source[i - from + n] * w[i + n];
            i += run;
        }
    };
    addWindowed (frame.get() + (fftSize - half), 0, half);
    addWindowed (frame.get(), half, blockSize);

    if (channel == 0 && first < crossfadeEnd)
    {
        for (int i = 0; i < blockSize; ++i)
            coverage[(first + i) & mask] += windowProduct[i];
    }
}

} // namespace tavrin
