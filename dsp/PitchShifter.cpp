#include "dsp/PitchShifter.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
inline double wrapPhase (double x) noexcept
{
    const double turns = x * (1.0 / twoPi);
    return x - twoPi * static_cast<double> (static_cast<int64_t> (turns + (turns >= 0.0 ? 0.5 : -0.5)));
}

/** cos and sin of a phase in -pi..pi: folded onto -pi/2..pi/2 and Taylor polynomials to x^12 / x^13 there,
    error below 1e-8 before rounding to single precision. */
inline void phasor (double x, float& c, float& s) noexcept
{
    const double folded = x > 0.5 * pi ? pi - x : (x < -0.5 * pi ? -pi - x : x);
    const double sign = folded == x ? 1.0 : -1.0; // cos changes sign where the angle was folded
    const double x2 = folded * folded;
    const double sine = folded * (1.0 + x2 * (-1.0 / 6 + x2 * (1.0 / 120 + x2 * (-1.0 / 5040 + x2 * (1.0 / 362880
                        + x2 * (-1.0 / 39916800 + x2 * (1.0 / 6227020800.0)))))));
    const double cosine = 1.0 + x2 * (-0.5 + x2 * (1.0 / 24 + x2 * (-1.0 / 720 + x2 * (1.0 / 40320
                          + x2 * (-1.0 / 3628800 + x2 * (1.0 / 479001600.0))))));
    c = static_cast<float> (sign * cosine);
    s = static_cast<float> (sine);
}

/** Small deterministic generator for the initial synthesis phases. */
inline uint32_t nextRandom (uint32_t& state) noexcept
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

/** Smallest even length of at least n with no prime factor above 7. FFTW's codelets cover these radices; for
    larger primes it falls back to algorithms that allocate while they run. */
int transformLengthFor (int n)
{
    for (int m = std::max (2, n + (n % 2));; m += 2)
    {
        int r = m;
        for (int p : { 2, 3, 5, 7 })
            while (r % p == 0)
                r /= p;
        if (r == 1)
            return m;
    }
}

// atan2 from a minimax polynomial for atan on 0..1 (Abramowitz and Stegun 4.4.47, error below 2e-8 rad before
// single-precision rounding), branch-free; a scalar form and a four-lane SSE form with the same operations.
constexpr float atanCoefficients[8] = { -0.0040540580f, 0.0218612288f, -0.0559098861f, 0.0964200441f,
                                        -0.1390853351f, 0.1994653599f, -0.3332985605f, 0.9999993329f };
constexpr float halfPi = 1.57079632679f, piFloat = 3.14159265359f;

inline float fastAtan2 (float y, float x) noexcept
{
    const float ax = std::abs (x), ay = std::abs (y);
    const float t = std::min (ax, ay) / std::max (std::max (ax, ay), 1.0e-37f);
    const float s = t * t;
    float a = atanCoefficients[0];
    for (int i = 1; i < 8; ++i)
        a = a * s + atanCoefficients[i];
    a *= t;
    a = ay > ax ? halfPi - a : a;
    a = x < 0.0f ? piFloat - a : a;
    return y < 0.0f ? -a : a;
}

#if defined(__SSE2__)
inline __m128 fastAtan2 (__m128 y, __m128 x) noexcept
{
    const __m128 signBit = _mm_set1_ps (-0.0f);
    const __m128 ax = _mm_andnot_ps (signBit, x), ay = _mm_andnot_ps (signBit, y);
    const __m128 t = _mm_div_ps (_mm_min_ps (ax, ay), _mm_max_ps (_mm_max_ps (ax, ay), _mm_set1_ps (1.0e-37f)));
    const __m128 s = _mm_mul_ps (t, t);
    __m128 a = _mm_set1_ps (atanCoefficients[0]);
    for (int i = 1; i < 8; ++i)
        a = _mm_add_ps (_mm_mul_ps (a, s), _mm_set1_ps (atanCoefficients[i]));
    a = _mm_mul_ps (a, t);
    const __m128 swapped = _mm_cmpgt_ps (ay, ax);
    a = _mm_or_ps (_mm_and_ps (swapped, _mm_sub_ps (_mm_set1_ps (halfPi), a)), _mm_andnot_ps (swapped, a));
    const __m128 negativeX = _mm_cmplt_ps (x, _mm_setzero_ps());
    a = _mm_or_ps (_mm_and_ps (negativeX, _mm_sub_ps (_mm_set1_ps (piFloat), a)), _mm_andnot_ps (negativeX, a));
    const __m128 negativeY = _mm_and_ps (_mm_cmplt_ps (y, _mm_setzero_ps()), signBit);
    return _mm_xor_ps (a, negativeY);
}
#endif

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
    fftSize = transformLengthFor (blockSize);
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
    for (int i = 0; i < blockSize; ++i)
    {
        analysisWindow[i] = static_cast<float> (window[static_cast<size_t> (i)]);
        const double sum = overlap[static_cast<size_t> (i % interval)];
        synthesisWindow[i] = sum > 1.0e-9 ? static_cast<float> (window[static_cast<size_t> (i)] / (sum * fftSize)) : 0.0f;
    }

    channels.clear();
    channels.resize (static_cast<size_t> (channelCount));
    for (auto& ch : channels)
    {
        ch.inputRing = allocate<float> (ringSize);
        ch.outputRing = allocate<float> (ringSize);
        ch.frame = allocate<float> (fftSize);
        ch.spectrum = allocate<float> (2 * binCount);
        ch.outSpectrum = allocate<float> (2 * binCount);
        ch.magnitude = allocate<float> (binCount);
        ch.phase = allocate<float> (binCount);
        ch.previousPhase = allocate<float> (binCount);
        ch.outPhase = allocate<double> (binCount);
        ch.peakPhase = allocate<double> (binCount);
        ch.peakRotation = allocate<float> (2 * binCount);
        ch.envelope = allocate<float> (binCount);
        ch.envelopeWork = allocate<float> (binCount);
        ch.inverseEnvelope = allocate<float> (binCount);
        ch.maximum = allocate<float> (binCount);
        ch.prefix = allocate<double> (binCount + 1);
        ch.peakOf = allocate<int32_t> (binCount);
        ch.peaks = allocate<int32_t> (binCount);
    }

    {
        // Estimated plans: the same plan in every run and every process, so output repeats bit for bit.
        std::lock_guard<std::mutex> lock (plannerMutex());
        auto& ch = channels.front();
        forwardPlan = fftwf_plan_dft_r2c_1d (fftSize, ch.frame.get(), reinterpret_cast<fftwf_complex*> (ch.spectrum.get()),
                                             FFTW_ESTIMATE);
        inversePlan = fftwf_plan_dft_c2r_1d (fftSize, reinterpret_cast<fftwf_complex*> (ch.outSpectrum.get()), ch.frame.get(),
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
    // The frame holds input frameEnd - N + 1 .. frameEnd, windowed and rotated so that its centre (frame index N / 2)
    // sits at index 0 of the transform; the zero padding up to the transform length lies in the middle.
    const int mask = ringSize - 1;
    const int half = blockSize / 2;
    const int64_t first = frameEnd - blockSize + 1;
    const float* ring = ch.inputRing.get();
    float* frame = ch.frame.get();
    const float* w = analysisWindow.get();
    for (int i = half; i < blockSize; ++i)
        frame[i - half] = ring[(first + i) & mask] * w[i];
    std::fill (frame + (blockSize - half), frame + (fftSize - half), 0.0f);
    for (int i = 0; i < half; ++i)
        frame[fftSize - half + i] = ring[(first + i) & mask] * w[i];
    fftwf_execute_dft_r2c (forwardPlan, frame, reinterpret_cast<fftwf_complex*> (ch.spectrum.get()));
}

void PitchShifter::computePolar (Channel& ch, int begin, int end) noexcept
{
    // Magnitudes and phases; in a transposing frame the spectrum itself becomes unit phasors, from which the
    // synthesis takes each bin's phase relative to its peak without another trigonometric call.
    float* spectrum = ch.spectrum.get();
    float* magnitude = ch.magnitude.get();
    float* phase = ch.phase.get();
    int k = begin;
#if defined(__SSE2__)
    for (; k + 4 <= end; k += 4)
    {
        const __m128 a = _mm_loadu_ps (spectrum + 2 * k), b = _mm_loadu_ps (spectrum + 2 * k + 4);
        const __m128 re = _mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0));
        const __m128 im = _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1));
        _mm_storeu_ps (magnitude + k, _mm_sqrt_ps (_mm_add_ps (_mm_mul_ps (re, re), _mm_mul_ps (im, im))));
        _mm_storeu_ps (phase + k, fastAtan2 (im, re));
    }
#endif
    for (; k < end; ++k)
    {
        const float re = spectrum[2 * k], im = spectrum[2 * k + 1];
        magnitude[k] = std::sqrt (re * re + im * im);
        phase[k] = fastAtan2 (im, re);
    }
    if (frameExact)
        return;
    for (k = begin; k < end; ++k)
    {
        const float m = magnitude[k];
        const bool audible = m > 1.0e-30f;
        const float inverse = 1.0f / (audible ? m : 1.0f);
        const float re = spectrum[2 * k], im = spectrum[2 * k + 1];
        spectrum[2 * k] = audible ? re * inverse : 1.0f;
        spectrum[2 * k + 1] = audible ? im * inverse : 0.0f;
    }
}

void PitchShifter::smoothEnvelope (Channel& ch) noexcept
{
    // The envelope passes through the harmonic peaks: a running maximum one harmonic spacing wide turns the comb
    // into steps that meet halfway between harmonics, and a box of the same width turns the steps into straight
    // lines from peak to peak. Without a known fundamental the spacing of a low voice is assumed.
    const float base = frameFormantBase > 0.0f ? frameFormantBase : defaultFormantBase;
    const int width = std::clamp (static_cast<int> (std::lround (static_cast<double> (base) * fftSize)), 2,
                                  std::max (2, binCount / 4));
    const int below = width / 2, above = width - 1 - below;
    const int last = binCount - 1;
    const float* magnitude = ch.magnitude.get();
    float* forward = ch.envelopeWork.get();
    float* backward = ch.envelope.get();
    float* maximum = ch.maximum.get();

    // Running maximum in linear time (van Herk / Gil-Werman): maxima from each block's start forward and from each
    // block's end backward, blocks as wide as the window; a window then spans at most two blocks.
    for (int blockStart = 0; blockStart < binCount; blockStart += width)
    {
        const int blockEnd = std::min (binCount, blockStart + width);
        forward[blockStart] = magnitude[blockStart];
        for (int k = blockStart + 1; k < blockEnd; ++k)
            forward[k] = std::max (forward[k - 1], magnitude[k]);
        backward[blockEnd - 1] = magnitude[blockEnd - 1];
        for (int k = blockEnd - 2; k >= blockStart; --k)
            backward[k] = std::max (backward[k + 1], magnitude[k]);
    }
    for (int k = 0; k < std::min (below, binCount); ++k)
        maximum[k] = std::max (backward[0], forward[std::min (last, k + above)]);
    for (int k = below; k < binCount - above; ++k)
        maximum[k] = std::max (backward[k - below], forward[k + above]);
    for (int k = std::max (below, binCount - above); k < binCount; ++k)
        maximum[k] = std::max (backward[k - below], forward[last]);

    // A box of the same width over the steps, from running sums in double.
    double* prefix = ch.prefix.get();
    prefix[0] = 0.0;
    for (int k = 0; k < binCount; ++k)
        prefix[k + 1] = prefix[k] + maximum[k];
    float* envelope = ch.envelope.get();
    const double inverseWidth = 1.0 / width;
    const int interiorEnd = std::max (below, binCount - above);
    for (int k = 0; k < below && k < binCount; ++k)
        envelope[k] = static_cast<float> (prefix[k + above + 1] / (k + above + 1));
    for (int k = below; k < interiorEnd; ++k)
        envelope[k] = static_cast<float> ((prefix[k + above + 1] - prefix[k - below]) * inverseWidth);
    for (int k = interiorEnd; k < binCount; ++k)
    {
        const int lo = std::max (0, k - below);
        envelope[k] = static_cast<float> ((prefix[binCount] - prefix[lo]) / (binCount - lo));
    }

    float peak = 0.0f;
    for (int k = 0; k < binCount; ++k)
        peak = std::max (peak, envelope[k]);
    const float floor = std::max (peak * envelopeFloor, 1.0e-30f);
    float* inverseEnvelope = ch.inverseEnvelope.get();
    for (int k = 0; k < binCount; ++k)
    {
        envelope[k] = std::max (envelope[k], floor);
        inverseEnvelope[k] = 1.0f / envelope[k];
    }
}

void PitchShifter::findPeaksAndEnvelope (Channel& ch) noexcept
{
    if (frameExact)
        return;

    // Peaks: bins above both neighbours and not below the next ones (a local maximum over +-2 bins).
    const float* m = ch.magnitude.get();
    int32_t* peaks = ch.peaks.get();
    int count = 0;
    for (int k = 2; k < binCount - 2; ++k)
    {
        const float v = m[k];
        const bool isPeak = (v > m[k - 1]) & (v >= m[k + 1]) & (v > m[k - 2]) & (v >= m[k + 2]);
        peaks[count] = k;
        count += isPeak ? 1 : 0;
    }
    if (count == 0) // no partials (silence, a flat spectrum): lock everything to the loudest bin
        peaks[count++] = static_cast<int32_t> (std::max_element (m, m + binCount) - m);
    ch.peakCount = count;

    // Each bin belongs to its nearest peak; regions meet halfway between neighbouring peaks.
    int32_t* peakOf = ch.peakOf.get();
    for (int i = 0, k = 0; i < count; ++i)
    {
        const int regionEnd = i + 1 < count ? (peaks[i] + peaks[i + 1]) / 2 + 1 : binCount;
        for (; k < regionEnd; ++k)
            peakOf[k] = peaks[i];
    }

    // Phase propagation at the peaks: the new synthesis phase is the old one at the bin the peak lands on,
    // advanced by the transposed phase advance of the analysed partial. The rotation stored with each peak turns
    // a bin's unit phasor into its synthesis phasor: the peak's new phase, less the peak's analysis phase.
    const double factor = frameFactor;
    const float* phase = ch.phase.get();
    const float* previous = ch.previousPhase.get();
    const float* unit = ch.spectrum.get();
    const double* outPhase = ch.outPhase.get();
    double* peakPhase = ch.peakPhase.get();
    float* rotation = ch.peakRotation.get();
    const double advancePerBin = twoPi * interval / fftSize;
    for (int i = 0; i < count; ++i)
    {
        const int p = peaks[i];
        // The whole advance, cycles included: it is scaled by the factor.
        const double expected = advancePerBin * p;
        const double advance = expected + wrapPhase (static_cast<double> (phase[p]) - previous[p] - expected);
        const int landing = std::min (binCount - 1, static_cast<int> (p * factor + 0.5));
        const double newPhase = wrapPhase (outPhase[landing] + factor * advance);
        peakPhase[p] = newPhase;
        float c, s;
        phasor (newPhase, c, s);
        const float ur = unit[2 * p], ui = unit[2 * p + 1];
        rotation[2 * p] = c * ur + s * ui;
        rotation[2 * p + 1] = s * ur - c * ui;
    }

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
    const float* unit = ch.spectrum.get();
    const float* rotation = ch.peakRotation.get();
    const int32_t* peakOf = ch.peakOf.get();
    const double* peakPhase = ch.peakPhase.get();
    const double inverseFactor = 1.0 / frameFactor;
    const float desiredScale = frameCompensation ? frameFormantFactor : frameFactor * frameFormantFactor;
    const bool correct = desiredScale != frameFactor;
    const double inverseDesired = 1.0 / desiredScale;
    const int last = binCount - 1;

    const float* inverseEnvelope = ch.inverseEnvelope.get();
    const bool formantsInPlace = desiredScale == 1.0f;
    auto interpolate = [last] (const float* table, double s) {
        const int j = std::min (last - 1, static_cast<int> (s));
        const float fraction = static_cast<float> (s - j);
        return table[j] + fraction * (table[j + 1] - table[j]);
    };

    // Bins whose source lies beyond the top of the spectrum stay silent.
    const int audibleEnd = std::min (end, static_cast<int> (std::floor (last * static_cast<double> (frameFactor))) + 1);
    for (int k = begin; k < audibleEnd; ++k)
    {
        const double source = k * inverseFactor;
        const int j0 = std::min (last - 1, static_cast<int> (source));
        const float fraction = static_cast<float> (source - j0);
        float level = magnitude[j0] + fraction * (magnitude[j0 + 1] - magnitude[j0]);
        if (correct)
        {
            const float target = formantsInPlace ? envelope[k] : interpolate (envelope, std::min<double> (last, k * inverseDesired));
            level *= std::min (target * interpolate (inverseEnvelope, source), maxFormantBoost);
        }

        // The bin takes the phase of its nearest source bin relative to that bin's peak, on the peak's new phase;
        // the accumulator in double, the phasor from the stored rotation.
        const int j = std::min (last, static_cast<int> (source + 0.5));
        const int peak = peakOf[j];
        outPhase[k] = peakPhase[peak] + (static_cast<double> (phase[j]) - phase[peak]);
        const float qr = rotation[2 * peak], qi = rotation[2 * peak + 1];
        const float ur = unit[2 * j], ui = unit[2 * j + 1];
        out[2 * k] = level * (qr * ur - qi * ui);
        out[2 * k + 1] = level * (qr * ui + qi * ur);
    }
    for (int k = std::max (begin, audibleEnd); k < end; ++k)
    {
        out[2 * k] = out[2 * k + 1] = 0.0f;
        outPhase[k] = 0.0;
    }
    if (begin == 0)
        out[1] = 0.0f;
    if (end == binCount)
        out[2 * last + 1] = 0.0f;
}

void PitchShifter::inverse (Channel& ch) noexcept
{
    fftwf_execute_dft_c2r (inversePlan, reinterpret_cast<fftwf_complex*> (ch.outSpectrum.get()), ch.frame.get());

    // Undo the rotation; what falls into the padding is outside the synthesis window and is dropped.
    const int mask = ringSize - 1;
    const int half = blockSize / 2;
    const int64_t first = frameEnd - blockSize + 1 + totalLatency;
    const float* frame = ch.frame.get();
    const float* w = synthesisWindow.get();
    float* ring = ch.outputRing.get();
    for (int i = 0; i < half; ++i)
        ring[(first + i) & mask] += frame[fftSize - half + i] * w[i];
    for (int i = half; i < blockSize; ++i)
        ring[(first + i) & mask] += frame[i - half] * w[i];
    std::swap (ch.phase, ch.previousPhase);
}

} // namespace tavrin
