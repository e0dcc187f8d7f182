#include "dsp/PitchShifter.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace tavrin
{

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr double pi = 3.1415926535897932384626433832795;

/** Calls shorter than this share one step of a frame's work when the computation is split. */
constexpr int splitCallSamples = 64;
/** Frame work is cut into this many bin ranges for the magnitude/phase pass and for the synthesis pass. */
constexpr int polarRanges = 4;
constexpr int synthesisRanges = 3;
/** Relative costs of the tasks of one channel, used to spread them evenly over the steps. */
constexpr int analyseCost = 3, polarCost = 4, spectralCost = 2, synthesisCost = 3, inverseCost = 3;

/** Largest boost the formant correction may give a bin (+18 dB); the envelope floor is -100 dB from its peak. */
constexpr float maxFormantBoost = 7.943282347f;
constexpr float envelopeFloor = 1.0e-5f;
/** Formant base used while none has been set: 250 Hz at 48 kHz, as a fraction of the rate. */
constexpr float defaultFormantBase = 250.0f / 48000.0f;

/** Transposition factors are kept inside four octaves either way. */
constexpr float minFactor = 1.0f / 16.0f, maxFactor = 16.0f;

/** FFTW's planner is not thread-safe; every plan is made and destroyed under this lock (never on the audio thread). */
std::mutex& plannerMutex()
{
    static std::mutex m;
    return m;
}

/** Wraps a phase to -pi..pi. */
inline double wrapPhase (double x) noexcept { return x - twoPi * std::nearbyint (x * (1.0 / twoPi)); }

/** Small deterministic generator for the initial synthesis phases. */
inline uint32_t nextRandom (uint32_t& state) noexcept
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

inline float sanitizeControl (float x, float lo, float hi, float fallback) noexcept
{
    if (! std::isfinite (x))
        return fallback;
    return std::clamp (x, lo, hi);
}
} // namespace

void PitchShifter::FftwFree::operator() (void* p) const noexcept { fftwf_free (p); }

template <typename T>
PitchShifter::FftwArray<T> PitchShifter::allocate (int count)
{
    auto* p = static_cast<T*> (fftwf_malloc (sizeof (T) * static_cast<size_t> (std::max (1, count))));
    std::fill (p, p + std::max (1, count), T {});
    return FftwArray<T> (p);
}

PitchShifter::PitchShifter (uint32_t s) : seed (s) {}

PitchShifter::~PitchShifter() { freePlans(); }

void PitchShifter::freePlans() noexcept
{
    std::lock_guard<std::mutex> lock (plannerMutex());
    if (forwardPlan != nullptr)
        fftwf_destroy_plan (forwardPlan);
    if (inversePlan != nullptr)
        fftwf_destroy_plan (inversePlan);
    forwardPlan = inversePlan = nullptr;
}

void PitchShifter::configure (int numChannels, int blockSamples, int intervalSamples, bool splitComputation)
{
    freePlans();

    channelCount = std::clamp (numChannels, 1, 16);
    blockSize = std::clamp (blockSamples, 16, 1 << 18);
    interval = std::clamp (intervalSamples, 1, blockSize / 2);
    binCount = blockSize / 2 + 1;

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

    // Periodic Hann for analysis and synthesis. The synthesis window divides by the overlap-added
    // squared window at each position of the hop, so that any hop reconstructs exactly.
    std::vector<double> window (static_cast<size_t> (blockSize));
    for (int i = 0; i < blockSize; ++i)
        window[static_cast<size_t> (i)] = 0.5 - 0.5 * std::cos (twoPi * i / blockSize);
    std::vector<double> overlap (static_cast<size_t> (interval), 0.0);
    for (int i = 0; i < blockSize; ++i)
        overlap[static_cast<size_t> (i % interval)] += window[static_cast<size_t> (i)] * window[static_cast<size_t> (i)];

    analysisWindow = allocate<float> (blockSize);
    synthesisWindow = allocate<float> (blockSize);
    const int half = blockSize / 2;
    for (int j = 0; j < blockSize; ++j)
        analysisWindow[j] = static_cast<float> (window[static_cast<size_t> ((j + half) % blockSize)]);
    for (int i = 0; i < blockSize; ++i)
    {
        const double sum = overlap[static_cast<size_t> (i % interval)];
        synthesisWindow[i] = sum > 1.0e-9 ? static_cast<float> (window[static_cast<size_t> (i)] / (sum * blockSize)) : 0.0f;
    }

    channels.clear();
    channels.resize (static_cast<size_t> (channelCount));
    for (auto& ch : channels)
    {
        ch.inputRing = allocate<float> (ringSize);
        ch.outputRing = allocate<float> (ringSize);
        ch.frame = allocate<float> (blockSize);
        ch.spectrum = allocate<float> (2 * binCount);
        ch.outSpectrum = allocate<float> (2 * binCount);
        ch.magnitude = allocate<float> (binCount);
        ch.phase = allocate<float> (binCount);
        ch.previousPhase = allocate<float> (binCount);
        ch.outPhase = allocate<double> (binCount);
        ch.peakPhase = allocate<double> (binCount);
        ch.envelope = allocate<float> (binCount);
        ch.envelopeWork = allocate<float> (binCount);
        ch.prefix = allocate<double> (binCount + 1);
        ch.peakOf = allocate<int32_t> (binCount);
        ch.peaks = allocate<int32_t> (binCount);
    }

    {
        // Estimated plans: the same plan in every run and every process, so output repeats bit for bit.
        std::lock_guard<std::mutex> lock (plannerMutex());
        auto& ch = channels.front();
        forwardPlan = fftwf_plan_dft_r2c_1d (blockSize, ch.frame.get(), reinterpret_cast<fftwf_complex*> (ch.spectrum.get()),
                                             FFTW_ESTIMATE);
        inversePlan = fftwf_plan_dft_c2r_1d (blockSize, reinterpret_cast<fftwf_complex*> (ch.outSpectrum.get()), ch.frame.get(),
                                             FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    }

    buildSchedule();
    reset();
}

void PitchShifter::buildSchedule()
{
    schedule.clear();
    // The step field holds each item's cost for now.
    auto addRanges = [this] (Task task, int channel, int ranges, int cost) {
        for (int r = 0; r < ranges; ++r)
            schedule.push_back ({ task, channel, binCount * r / ranges, binCount * (r + 1) / ranges, cost });
    };
    for (int c = 0; c < channelCount; ++c)
    {
        schedule.push_back ({ Task::analyse, c, 0, 0, analyseCost * polarRanges * synthesisRanges });
        addRanges (Task::polar, c, polarRanges, polarCost * synthesisRanges);
        schedule.push_back ({ Task::spectral, c, 0, 0, spectralCost * polarRanges * synthesisRanges });
        addRanges (Task::synthesise, c, synthesisRanges, synthesisCost * polarRanges);
        schedule.push_back ({ Task::inverse, c, 0, 0, inverseCost * polarRanges * synthesisRanges });
    }

    // Give each item the step in which the midpoint of its cost falls.
    int64_t total = 0;
    for (const auto& item : schedule)
        total += item.step;
    int64_t before = 0;
    for (auto& item : schedule)
    {
        const int64_t cost = item.step;
        const int64_t middle2 = 2 * before + cost;
        item.step = static_cast<int> (std::min<int64_t> (stepCount - 1, middle2 * stepCount / (2 * total)));
        before += cost;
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

void PitchShifter::setTransposeFactor (float factor, float) noexcept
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

void PitchShifter::reset() noexcept
{
    uint32_t state = seed * 2654435761u + 0x9e3779b9u;
    if (state == 0)
        state = 1;
    for (auto& ch : channels)
    {
        std::fill (ch.inputRing.get(), ch.inputRing.get() + ringSize, 0.0f);
        std::fill (ch.outputRing.get(), ch.outputRing.get() + ringSize, 0.0f);
        std::fill (ch.phase.get(), ch.phase.get() + binCount, 0.0f);
        std::fill (ch.previousPhase.get(), ch.previousPhase.get() + binCount, 0.0f);
        for (int k = 0; k < binCount; ++k)
            ch.outPhase[k] = (nextRandom (state) * (1.0 / 4294967296.0) * 2.0 - 1.0) * pi;
        ch.peakCount = 0;
    }
    samplesIn = 0;
    frameEnd = 0;
    hopCounter = 0;
    nextStep = stepCount;
}

void PitchShifter::process (const float* const* inputs, int inputSamples, float* const* outputs, int outputSamples) noexcept
{
    if (outputs == nullptr)
        return;
    const int n = inputs == nullptr || channels.empty() ? 0 : std::max (0, std::min (inputSamples, outputSamples));
    const int mask = ringSize - 1;

    for (int done = 0; done < n;)
    {
        const int target = nextStep < stepCount ? stepOffsets[static_cast<size_t> (nextStep)] : 0;
        int untilEvent = target - hopCounter;
        if (untilEvent <= 0)
            untilEvent += interval;
        const int chunk = std::min (n - done, untilEvent);

        for (int c = 0; c < channelCount; ++c)
        {
            const float* in = inputs[c] + done;
            float* ring = channels[static_cast<size_t> (c)].inputRing.get();
            for (int i = 0; i < chunk; ++i)
            {
                const float x = in[i];
                ring[(samplesIn + i) & mask] = std::isfinite (x) ? x : 0.0f;
            }
        }
        const int64_t chunkStart = samplesIn;
        samplesIn += chunk;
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
        done += chunk;
    }

    for (int c = 0; c < channelCount; ++c)
        if (outputs[c] != nullptr && outputSamples > n)
            std::fill (outputs[c] + n, outputs[c] + outputSamples, 0.0f);
}

void PitchShifter::startFrame() noexcept
{
    frameEnd = samplesIn - 1;
    frameFactor = transposeFactor;
    frameFormantFactor = formantFactor;
    frameCompensation = formantCompensation;
    frameFormantBase = formantBase;
    frameExact = frameFactor == 1.0f && frameFormantFactor == 1.0f;
}

void PitchShifter::runStep (int step) noexcept
{
    const int end = firstItemOfStep[static_cast<size_t> (step + 1)];
    for (int i = firstItemOfStep[static_cast<size_t> (step)]; i < end; ++i)
        runItem (schedule[static_cast<size_t> (i)]);
}

void PitchShifter::runItem (const WorkItem& item) noexcept
{
    auto& ch = channels[static_cast<size_t> (item.channel)];
    switch (item.task)
    {
        case Task::analyse: analyse (ch); break;
        case Task::polar: computePolar (ch, item.begin, item.end); break;
        case Task::spectral: findPeaksAndEnvelope (ch); break;
        case Task::synthesise: synthesise (ch, item.begin, item.end); break;
        case Task::inverse: inverse (ch); break;
    }
}

void PitchShifter::analyse (Channel& ch) noexcept
{
    // The frame holds input frameEnd - N + 1 .. frameEnd, rotated so that its centre sits at index 0.
    const int mask = ringSize - 1;
    const int half = blockSize / 2;
    const int64_t first = frameEnd - blockSize + 1;
    const float* ring = ch.inputRing.get();
    float* frame = ch.frame.get();
    const float* w = analysisWindow.get();
    for (int j = 0; j < blockSize; ++j)
    {
        const int i = j + half < blockSize ? j + half : j + half - blockSize;
        frame[j] = ring[(first + i) & mask] * w[j];
    }
    fftwf_execute_dft_r2c (forwardPlan, frame, reinterpret_cast<fftwf_complex*> (ch.spectrum.get()));
}

void PitchShifter::computePolar (Channel& ch, int begin, int end) noexcept
{
    const float* spectrum = ch.spectrum.get();
    float* magnitude = ch.magnitude.get();
    float* phase = ch.phase.get();
    for (int k = begin; k < end; ++k)
    {
        const float re = spectrum[2 * k], im = spectrum[2 * k + 1];
        magnitude[k] = std::sqrt (re * re + im * im);
        phase[k] = std::atan2 (im, re);
    }
}

void PitchShifter::smoothEnvelope (Channel& ch) noexcept
{
    const float base = frameFormantBase > 0.0f ? frameFormantBase : defaultFormantBase;
    // A box one harmonic spacing wide flattens the harmonic comb; two of them make a triangle.
    const int width = std::clamp (static_cast<int> (std::lround (static_cast<double> (base) * blockSize)), 2, std::max (2, binCount / 4));
    const int below = width / 2, above = width - 1 - below;
    double* prefix = ch.prefix.get();

    auto box = [&] (const float* in, float* out) {
        prefix[0] = 0.0;
        for (int k = 0; k < binCount; ++k)
            prefix[k + 1] = prefix[k] + in[k];
        for (int k = 0; k < binCount; ++k)
        {
            const int lo = std::max (0, k - below), hi = std::min (binCount - 1, k + above);
            out[k] = static_cast<float> ((prefix[hi + 1] - prefix[lo]) / (hi - lo + 1));
        }
    };
    box (ch.magnitude.get(), ch.envelopeWork.get());
    box (ch.envelopeWork.get(), ch.envelope.get());

    float* envelope = ch.envelope.get();
    const float peak = *std::max_element (envelope, envelope + binCount);
    const float floor = std::max (peak * envelopeFloor, 1.0e-30f);
    for (int k = 0; k < binCount; ++k)
        envelope[k] = std::max (envelope[k], floor);
}

void PitchShifter::findPeaksAndEnvelope (Channel& ch) noexcept
{
    if (frameExact)
        return;

    const float* m = ch.magnitude.get();
    int32_t* peaks = ch.peaks.get();
    int count = 0;
    for (int k = 1; k < binCount - 1; ++k)
    {
        const float v = m[k];
        if (v > m[k - 1] && v >= m[k + 1] && (k < 2 || v > m[k - 2]) && (k + 2 >= binCount || v >= m[k + 2]) && v > 0.0f)
            peaks[count++] = k;
    }
    ch.peakCount = count;

    int32_t* peakOf = ch.peakOf.get();
    if (count == 0)
    {
        for (int k = 0; k < binCount; ++k)
            peakOf[k] = k;
    }
    else
    {
        // Each bin belongs to its nearest peak; regions meet halfway between neighbouring peaks.
        int p = 0;
        for (int k = 0; k < binCount; ++k)
        {
            while (p + 1 < count && k > (peaks[p] + peaks[p + 1]) / 2)
                ++p;
            peakOf[k] = peaks[p];
        }
    }

    // Phase propagation at the peaks: the new synthesis phase is the old one at the bin the peak lands on,
    // advanced by the transposed phase advance of the analysed partial.
    const double factor = frameFactor;
    const float* phase = ch.phase.get();
    const float* previous = ch.previousPhase.get();
    const double* outPhase = ch.outPhase.get();
    double* peakPhase = ch.peakPhase.get();
    auto propagate = [&] (int p) {
        // The whole advance, cycles included: it is scaled by the factor.
        const double expected = twoPi * static_cast<double> (p) * interval / blockSize;
        const double advance = expected + wrapPhase (static_cast<double> (phase[p]) - previous[p] - expected);
        const int landing = std::min (binCount - 1, static_cast<int> (std::lround (p * factor)));
        peakPhase[p] = wrapPhase (outPhase[landing] + factor * advance);
    };
    if (count == 0)
        for (int k = 0; k < binCount; ++k)
            propagate (k);
    else
        for (int i = 0; i < count; ++i)
            propagate (peaks[i]);

    const float desiredScale = frameCompensation ? frameFormantFactor : frameFactor * frameFormantFactor;
    if (desiredScale != frameFactor)
        smoothEnvelope (ch);
}

void PitchShifter::synthesise (Channel& ch, int begin, int end) noexcept
{
    float* out = ch.outSpectrum.get();
    double* outPhase = ch.outPhase.get();
    const float* phase = ch.phase.get();

    if (frameExact)
    {
        std::memcpy (out + 2 * begin, ch.spectrum.get() + 2 * begin, sizeof (float) * 2 * static_cast<size_t> (end - begin));
        for (int k = begin; k < end; ++k)
            outPhase[k] = phase[k];
        return;
    }

    const float* magnitude = ch.magnitude.get();
    const float* envelope = ch.envelope.get();
    const int32_t* peakOf = ch.peakOf.get();
    const double* peakPhase = ch.peakPhase.get();
    const double inverseFactor = 1.0 / frameFactor;
    const float desiredScale = frameCompensation ? frameFormantFactor : frameFactor * frameFormantFactor;
    const bool correct = desiredScale != frameFactor;
    const double inverseDesired = 1.0 / desiredScale;
    const int last = binCount - 1;

    auto envelopeAt = [&] (double s) {
        const int j = static_cast<int> (s);
        if (j >= last)
            return envelope[last];
        const float fraction = static_cast<float> (s - j);
        return envelope[j] + fraction * (envelope[j + 1] - envelope[j]);
    };

    for (int k = begin; k < end; ++k)
    {
        const double source = k * inverseFactor;
        if (source > last)
        {
            out[2 * k] = out[2 * k + 1] = 0.0f;
            outPhase[k] = 0.0;
            continue;
        }
        const int j0 = static_cast<int> (source);
        const float fraction = static_cast<float> (source - j0);
        float level = j0 < last ? magnitude[j0] + fraction * (magnitude[j0 + 1] - magnitude[j0]) : magnitude[last];
        if (correct)
        {
            const float gain = envelopeAt (k * inverseDesired) / envelopeAt (source);
            level *= std::min (gain, maxFormantBoost);
        }

        const int j = std::min (last, static_cast<int> (source + 0.5));
        const int peak = peakOf[j];
        const double phi = peakPhase[peak] + (static_cast<double> (phase[j]) - phase[peak]);
        outPhase[k] = phi;
        const float angle = static_cast<float> (phi);
        out[2 * k] = level * std::cos (angle);
        out[2 * k + 1] = level * std::sin (angle);
    }
    if (begin == 0)
        out[1] = 0.0f;
    if (end == binCount && blockSize % 2 == 0)
        out[2 * last + 1] = 0.0f;
}

void PitchShifter::inverse (Channel& ch) noexcept
{
    fftwf_execute_dft_c2r (inversePlan, reinterpret_cast<fftwf_complex*> (ch.outSpectrum.get()), ch.frame.get());

    const int mask = ringSize - 1;
    const int half = blockSize / 2;
    const int64_t first = frameEnd - blockSize + 1 + totalLatency;
    const float* frame = ch.frame.get();
    const float* w = synthesisWindow.get();
    float* ring = ch.outputRing.get();
    for (int i = 0; i < blockSize; ++i)
    {
        const int j = i >= half ? i - half : i + blockSize - half;
        ring[(first + i) & mask] += frame[j] * w[i];
    }
    std::swap (ch.phase, ch.previousPhase);
}

} // namespace tavrin
