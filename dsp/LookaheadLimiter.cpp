#include "dsp/LookaheadLimiter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrin
{

namespace
{
constexpr double lookaheadSeconds = 0.002;
constexpr double releaseSeconds = 0.07;

/** The ring index after index (a wrap, not a division: this runs several times a sample). */
inline uint64_t next (uint64_t index, uint64_t ringSize) noexcept { return index + 1 == ringSize ? 0 : index + 1; }
} // namespace

void LookaheadLimiter::prepare (double sampleRate)
{
    lookaheadSamples = std::max (1, static_cast<int32_t> (std::round (lookaheadSeconds * sampleRate)));
    // About 0.0003 per sample at 48 kHz; expm1 keeps digits that 1 - exp would lose.
    releaseCoefficient = -std::expm1 (-1.0 / (releaseSeconds * sampleRate));

    const auto w = static_cast<size_t> (lookaheadSamples);
    // At most W + 1 entries are live, so the spare slot keeps a full ring from looking empty (head
    // equal to tail).
    peaks.assign (w + 2, PeakEntry {});
    gains.assign (w + 1, 1.0);
    for (auto& line : delayLines)
        line.assign (w, 0.0f);

    reset();
}

void LookaheadLimiter::reset() noexcept
{
    for (auto& line : delayLines)
        std::fill (line.begin(), line.end(), 0.0f);
    std::fill (gains.begin(), gains.end(), 1.0);
    gainSum = static_cast<double> (gains.size());
    gain = 1.0;
    peakHead = peakTail = delayIndex = gainIndex = 0;
    clock = 0;
}

std::pair<float, float> LookaheadLimiter::processSample (float left, float right) noexcept
{
    process (&left, &right, 1);
    return { left, right };
}

void LookaheadLimiter::process (float* left, float* right, int n) noexcept
{
    // The state in locals for the run, stored back after it.
    const uint64_t ringSize = peaks.size();
    const uint64_t gainCount = gains.size();
    const uint64_t delayLength = delayLines[0].size();
    PeakEntry* const ring = peaks.data();
    double* const gainRing = gains.data();
    float* const delayLeft = delayLines[0].data();
    float* const delayRight = delayLines[1].data();
    const int64_t window = lookaheadSamples;
    const double c = static_cast<double> (ceiling);
    uint64_t head = peakHead, tail = peakTail, delay = delayIndex, gainAt = gainIndex;
    int64_t now = clock;
    double g = gain, sum = gainSum;

    // The target changes only with the window's largest peak: it is divided out again only then.
    float targetPeak = std::numeric_limits<float>::quiet_NaN();
    double target = 1.0;

    for (int j = 0; j < n; ++j)
    {
        float l = left[j], r = right[j];
        if (! std::isfinite (l))
            l = 0.0f;
        if (! std::isfinite (r))
            r = 0.0f;

        const float p = std::max (std::abs (l), std::abs (r));

        // Expire entries older than the window; one exactly W samples old stays.
        while (head != tail && ring[head].time < now - window)
            head = next (head, ringSize);

        // Drop entries the new sample dominates; an equal peak is replaced so the newer stamp wins.
        while (head != tail)
        {
            const uint64_t back = (tail == 0 ? ringSize : tail) - 1;
            if (ring[back].peak > p)
                break;
            tail = back;
        }

        ring[tail] = { now, p };
        tail = next (tail, ringSize);

        const float front = ring[head].peak;
        if (front != targetPeak)
        {
            targetPeak = front;
            target = std::min (c / std::max (static_cast<double> (front), 1e-12), 1.0);
        }

        g = std::min (g + (1.0 - g) * releaseCoefficient, target);

        sum = (g - gainRing[gainAt]) + sum;
        gainRing[gainAt] = g;
        if (++gainAt == gainCount)
            gainAt = 0;

        const double mean = std::clamp (sum / static_cast<double> (gainCount), 0.0, 1.0);
        const auto u = static_cast<float> (mean);

        const float dl = delayLeft[delay];
        const float dr = delayRight[delay];
        delayLeft[delay] = l;
        delayRight[delay] = r;
        if (++delay == delayLength)
            delay = 0;

        ++now;
        left[j] = dl * u;
        right[j] = dr * u;
    }

    peakHead = head;
    peakTail = tail;
    delayIndex = delay;
    gainIndex = gainAt;
    clock = now;
    gain = g;
    gainSum = sum;
}

} // namespace tavrin
