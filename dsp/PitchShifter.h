#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct fftwf_plan_s;

namespace tavrin
{

/** Streaming short-time-Fourier pitch transposer with formant compensation.
    Fixed delay of inputLatency() + outputLatency() samples; 64 samples in and out per call. */
class PitchShifter
{
public:
    /** The seed fixes the random initial synthesis phases, so runs repeat bit for bit. */
    explicit PitchShifter (uint32_t seed);
    ~PitchShifter();

    PitchShifter (const PitchShifter&) = delete;
    PitchShifter& operator= (const PitchShifter&) = delete;

    /** Window of blockSamples, hop of intervalSamples; plans the transforms and allocates. */
    void configure (int channels, int blockSamples, int intervalSamples, bool splitComputation);

    /** Distance from the newest input sample to the centre of the frame being analysed. */
    int inputLatency() const noexcept;
    /** Remaining delay from the analysed frame's centre to the output. */
    int outputLatency() const noexcept;

    /** Frequency multiplier applied from the next process call; tonalityLimit 0 means no limit. */
    void setTransposeFactor (float factor, float tonalityLimit = 0.0f) noexcept;
    /** Formant shift factor (1 keeps them) and whether formants are compensated for the transposition. */
    void setFormantFactor (float factor, bool compensate) noexcept;
    /** Fundamental frequency as a fraction of the sample rate, used to size the envelope smoothing. */
    void setFormantBase (float baseFrequency) noexcept;

    /** Clears all signal state; allocates nothing. */
    void reset() noexcept;

    /** Reads inputSamples per channel and writes as many transposed samples. */
    void process (const float* const* inputs, int inputSamples, float* const* outputs, int outputSamples) noexcept;

private:
    /** One piece of a frame's work; frames run as a fixed sequence of these. */
    enum class Task : uint8_t { analyse, polar, peaks, envelope, propagate, synthesise, inverse };

    struct WorkItem
    {
        Task task;
        int channel;
        int begin, end; // bin range, for the tasks that work on one
        int step;       // which of the frame's steps runs it
    };

    /** Releases memory from fftwf_malloc. */
    struct FftwFree
    {
        void operator() (void* p) const noexcept;
    };
    template <typename T>
    using FftwArray = std::unique_ptr<T[], FftwFree>;

    /** What one channel keeps from frame to frame, and its analysis of the frame in progress. */
    struct Channel
    {
        FftwArray<float> inputRing;      // recent input, ringSize samples
        FftwArray<float> outputRing;     // overlap-add accumulator, ringSize samples
        FftwArray<float> spectrum;       // analysis spectrum, interleaved complex; unit phasors once transposing
        FftwArray<float> magnitude;      // analysis magnitudes
        FftwArray<float> phase;          // analysis phases of this frame
        FftwArray<float> previousPhase;  // analysis phases of the previous frame
        FftwArray<double> outPhase;      // synthesis phases, the accumulators
    };

    template <typename T>
    static FftwArray<T> allocate (int count);

    void freePlans() noexcept;
    void buildSchedule();
    void startFrame() noexcept;
    void runStep (int step) noexcept;
    void analyse (Channel& ch) noexcept;
    void computePolar (Channel& ch, int begin, int end) noexcept;
    void findPeaks() noexcept;
    void estimateEnvelope() noexcept;
    void propagatePeaks (Channel& ch) noexcept;
    void synthesise (Channel& ch, int begin, int end) noexcept;
    void inverse (Channel& ch) noexcept;

    uint32_t seed;
    int channelCount = 0;
    int blockSize = 0;     // window length N
    int interval = 0;      // hop H
    int fftSize = 0;       // transform length: N, or the next length FFTW runs without allocating
    int binCount = 0;      // fftSize / 2 + 1
    int ringSize = 0;      // power of two, holds the input a frame needs and the output still to come
    int stepCount = 1;     // steps a frame's work is spread over
    int totalLatency = 0;
    int analysisLatency = 0;

    std::vector<Channel> channels;
    std::vector<WorkItem> schedule;
    std::vector<int> stepOffsets;  // samples after a frame starts at which each step runs
    std::vector<int> firstItemOfStep;
    FftwArray<float> analysisWindow;
    FftwArray<float> synthesisWindow; // includes the overlap-add and transform normalisation

    // Work buffers of the frame in progress, shared by the channels, whose tasks run one channel after another.
    FftwArray<float> frame;           // time frame, transform length
    FftwArray<float> outSpectrum;     // synthesis spectrum, interleaved complex
    FftwArray<float> linkedMagnitude; // magnitudes summed over the channels
    FftwArray<float> envelope;        // spectral envelope of the linked magnitudes
    FftwArray<float> inverseEnvelope;
    FftwArray<float> envelopeForward, envelopeBackward, envelopeMaximum; // running-maximum scratch
    FftwArray<double> envelopeSums;   // running sums, bins + 1
    FftwArray<int32_t> peaks;         // peak bins in rising order
    FftwArray<int32_t> peakFlags;     // which bins are peaks
    FftwArray<float> peakCentre;      // each peak's interpolated position in bins
    // Per peak, in peak order, for the channel being synthesised: its new phase (double, and single for the
    // phasor), its analysis unit phasor, and the rotation from that to the new phase.
    FftwArray<double> peakPhase;
    FftwArray<float> peakPhaseSingle, peakUnitRe, peakUnitIm, peakRotationRe, peakRotationIm;
    int peakCount = 0;
    fftwf_plan_s* forwardPlan = nullptr;
    fftwf_plan_s* inversePlan = nullptr;

    // Controls as set, and as latched by the frame in progress.
    float transposeFactor = 1.0f;
    float formantFactor = 1.0f;
    bool formantCompensation = false;
    float formantBase = 0.0f;
    float frameFactor = 1.0f;
    float frameFormantFactor = 1.0f;
    bool frameCompensation = false;
    float frameFormantBase = 0.0f;
    bool frameExact = true;           // factor 1: the frame passes unchanged
    bool frameRealigns = false;       // factor 1, synthesis phases being pulled back onto the analysis phases
    bool frameLeftOffset = false;     // a realigning frame left some offset for the next
    bool synthesisAligned = true;     // the synthesis phases equal the analysis phases
    bool frameCorrectsFormants = false;
    float frameFormantScale = 1.0f;   // where the formants should end up, relative to the input

    int64_t samplesIn = 0;  // input samples taken since reset; also the output position
    int64_t frameEnd = 0;   // index of the newest input sample of the frame in progress
    int hopCounter = 0;     // samplesIn modulo the hop
    int nextStep = 1;       // next step of the frame in progress; stepCount when idle
};

} // namespace tavrin
