#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace tavrin
{

/** Lookahead peak limiter: stereo-linked, 2 ms lookahead, ceiling 0.965, 70 ms release. */
class LookaheadLimiter
{
public:
    /** Output ceiling, about -0.31 dBFS. */
    static constexpr float ceiling = 0.965f;

    /** One candidate peak of the sliding-window maximum. */
    struct PeakEntry
    {
        int64_t time = 0;
        float peak = 0.0f;
    };

    /** Sizes the rings for the rate (audio stopped; allocates) and resets. */
    void prepare (double sampleRate);

    /** Clears the delay lines and the gain history; allocates nothing. */
    void reset() noexcept;

    /** True once prepare has sized the rings. */
    bool isPrepared() const noexcept { return ! peaks.empty(); }

    /** One stereo sample in, the limited sample from lookaheadSamples calls ago out. */
    std::pair<float, float> processSample (float left, float right) noexcept;

    /** n stereo samples in place, bit for bit as processSample on each in turn. */
    void process (float* left, float* right, int n) noexcept;

    /** Latency in samples: the lookahead W. */
    int getLatencySamples() const noexcept { return lookaheadSamples; }

    // State, in the order the algorithm uses it; public so tests can observe it.
    std::vector<PeakEntry> peaks;        // W + 2 entries: monotonic deque of window peaks
    std::vector<double> gains;           // W + 1 most recent gains
    std::vector<float> delayLines[2];    // W samples each
    uint64_t peakHead = 0;
    uint64_t peakTail = 0;
    uint64_t delayIndex = 0;
    uint64_t gainIndex = 0;
    int64_t clock = 0;
    int32_t lookaheadSamples = 1;
    double gain = 1.0;
    double gainSum = 0.0;
    double releaseCoefficient = 0.0;
};

} // namespace tavrin
