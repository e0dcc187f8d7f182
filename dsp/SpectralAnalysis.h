#pragma once

#include "dsp/FftwArray.h"
#include "dsp/RealTransform.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tavrin
{

class SpectralEnvelope;

/** The analysis half of the pitch shifter: for each frame of a multichannel input, the windowed forward transform,
    magnitudes, phases and unit phasors of every channel, and the partials of the channels' summed magnitudes.
    Shifters fed the same input share one: each piece of a frame is computed once, for whichever asks first.
    Where every channel's frame and phase history are bit-identical, channel 0 is computed and copied. */
class SpectralAnalysis
{
public:
    /** Frames are cut into this many bin ranges for the magnitude and phase pass. */
    static constexpr int polarRanges = 4;

    SpectralAnalysis();
    ~SpectralAnalysis();
    SpectralAnalysis (const SpectralAnalysis&) = delete;
    SpectralAnalysis& operator= (const SpectralAnalysis&) = delete;

    /** Window of blockSize samples transformed at fftSize (even), input kept in rings of ringSize (a power of two);
        plans the transform and allocates. */
    void configure (int channels, int blockSize, int fftSize, int ringSize);
    /** Clears the input and phase history; allocates nothing. */
    void reset() noexcept;

    /** Stores n samples per channel at input position start; positions already stored are skipped. */
    void store (const float* const* inputs, int64_t start, int n) noexcept;

    /** Starts the frame whose newest input sample is frameEnd; repeated calls for the same frame do nothing. */
    void beginFrame (int64_t frameEnd) noexcept;
    /** Windows a channel's frame and transforms it. */
    void transform (int channel) noexcept;
    /** Magnitudes and phases of one bin range of a channel, with its unit phasors if asked. */
    void computePolar (int channel, int range, bool withUnitPhasors) noexcept;
    /** Peaks of the summed magnitudes and their interpolated positions; after every channel's polar pass. */
    void findPeaks() noexcept;
    /** The envelope of the summed magnitudes over a smoothing width, after findPeaks: computed for the first width
        asked for in a frame and kept for it; nullptr for any other width in the same frame. */
    const SpectralEnvelope* envelope (int width) noexcept;

    /** The frame's input, and so its whole analysis and the phase history before it, is the same on every channel. */
    bool channelsIdentical() const noexcept { return frameIdentical; }
    /** Whether identical channels are computed once (the default); off computes every channel, for comparison. */
    void setIdenticalChannelsShared (bool shared) noexcept { shareIdenticalChannels = shared; }

    int bins() const noexcept { return binCount; }
    int transformLength() const noexcept { return fftSize; }
    /** First bin of a polar range. */
    int rangeStart (int range) const noexcept { return binCount * range / polarRanges; }

    /** The stored input of a channel, a ring indexed by input position modulo its length. */
    const float* inputHistory (int channel) const noexcept { return channels[static_cast<size_t> (channel)].inputRing.get(); }
    const float* spectrum (int channel) const noexcept { return channels[static_cast<size_t> (channel)].spectrum.get(); }
    const float* unitPhasors (int channel) const noexcept { return channels[static_cast<size_t> (channel)].unit.get(); }
    const float* magnitude (int channel) const noexcept { return channels[static_cast<size_t> (channel)].magnitude.get(); }
    const float* phase (int channel) const noexcept { return channels[static_cast<size_t> (channel)].phase.get(); }
    const float* previousPhase (int channel) const noexcept { return channels[static_cast<size_t> (channel)].previousPhase.get(); }
    /** Magnitudes summed over the channels, valid after findPeaks. */
    const float* linkedMagnitude() const noexcept { return summedMagnitude.get(); }
    /** Peak bins in rising order, their interpolated positions in bins, and how many there are. */
    const int32_t* peaks() const noexcept { return peakList.get(); }
    const float* peakCentres() const noexcept { return peakCentre.get(); }
    int peakCount() const noexcept { return peaksFound; }

private:
    struct Channel
    {
        FftwArray<float> inputRing;     // recent input, ringSize samples
        FftwArray<float> spectrum;      // the frame's spectrum, interleaved complex
        FftwArray<float> unit;          // the spectrum as unit phasors (1 for silent bins)
        FftwArray<float> magnitude;
        FftwArray<float> phase;         // this frame's phases
        FftwArray<float> previousPhase; // the previous analysed frame's phases
    };

    int64_t& stamp (std::vector<int64_t>& stamps, int channel, int range) noexcept;

    int channelCount = 0;
    int blockSize = 0;
    int fftSize = 0;
    int binCount = 0;
    int ringSize = 0;
    std::vector<Channel> channels;
    FftwArray<float> window;
    FftwArray<float> timeFrame;
    FftwArray<float> summedMagnitude;
    FftwArray<int32_t> peakList, peakFlags;
    FftwArray<float> peakCentre;
    int peaksFound = 0;
    RealTransform realTransform;

    int64_t storedEnd = 0;          // input positions below this are stored
    int64_t lastDifference = -1;    // newest input position at which the channels differ
    int64_t frameEnd = -1;          // the frame in progress
    bool frameIdentical = false;
    bool historyIdentical = true;   // the phase history is the same on every channel
    bool shareIdenticalChannels = true;
    // The frame each piece was last computed for.
    std::vector<int64_t> transformStamps, polarStamps, unitStamps;
    int64_t peakStamp = -1;
    std::unique_ptr<SpectralEnvelope> sharedEnvelope;
    int64_t envelopeStamp = -1;
    int envelopeWidth = 0;
};

} // namespace tavrin
