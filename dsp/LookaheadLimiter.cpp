#include "dsp/LookaheadLimiter.h"

#include <algorithm>
#include <cmath>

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
    releaseCoefficient = -std::expm1 (-1.0 / (releaseSeconds * sampleRate));

    const auto w = static_cast<size_t> (lookaheadSamples);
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
    const uint64_t ringSize = peaks.size();
    const uint64_t gainCount = gains.size();

    if (! std::isfinite (left))
        left = 0.0f;
    if (! std::isfinite (right))
        right = 0.0f;

    const float p = std::max (std::abs (left), std::abs (right));

    // Expire entries older than the window; one exactly W samples old stays.
    while (peakHead != peakTail && peaks[peakHead].time < clock - lookaheadSamples)
        peakHead = next (peakHead, ringSize);

    // Drop entries the new sample dominates; an equal peak is replaced so the newer stamp wins.
    while (peakHead != peakTail)
    {
        const uint64_t back = (peakTail == 0 ? ringSize : peakTail) - 1;
        if (peaks[back].peak > p)
            break;
        peakTail = back;
    }

    peaks[peakTail] = { clock, p };
    peakTail = next (peakTail, ringSize);

    const double c = static_cast<double> (ceiling);
    const double target = std::min (c / std::max (static_cast<double> (peaks[peakHead].peak), 1e-12), 1.0);

    gain = std::min (gain + (1.0 - gain) * releaseCoefficient, target);

    gainSum = (gain - gains[gainIndex]) + gainSum;
    gains[gainIndex] = gain;
    if (++gainIndex == gainCount)
        gainIndex = 0;

    const double mean = std::clamp (gainSum / static_cast<double> (gainCount), 0.0, 1.0);
    const auto u = static_cast<float> (mean);

    const float dl = delayLines[0][delayIndex];
    const float dr = delayLines[1][delayIndex];
    delayLines[0][delayIndex] = left;
    delayLines[1][delayIndex] = right;
    if (++delayIndex == delayLines[0].size())
        delayIndex = 0;

    ++clock;
    return { dl * u, dr * u };
}

} // namespace tavrin
