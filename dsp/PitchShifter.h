#pragma once

#include "dsp/ShifterSynthesis.h"
#include "dsp/SpectralAnalysis.h"
#include "dsp/SpectralEnvelope.h"

#include <cstdint>
#include <memory>
#include <vector>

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
    /** Reads the analysis of another shifter configured the same way and given the same input, call by call, just
        after it: only the synthesis is this shifter's own. The two are reset together. */
    void shareAnalysisOf (PitchShifter& leader);
    /** The analysis this shifter reads: its own unless shared. */
    SpectralAnalysis& spectralAnalysis() noexcept { return *analysis; }

    /** Distance from the newest input sample to the centre of the frame being analysed. */
    int inputLatency() const noexcept;
    /** Remaining delay from the analysed frame's centre to the output. */
    int outputLatency() const noexcept;

    /** Frequency multiplier applied from the next process call. tonalityLimit is ignored: every factor is applied
        as given, whatever the limit. */
    void setTransposeFactor (float factor, float tonalityLimit = 0.0f) noexcept;
    /** Formant shift factor (1 keeps them) and whether formants are compensated for the transposition. */
    void setFormantFactor (float factor, bool compensate) noexcept;
    /** Fundamental frequency as a fraction of the sample rate, used to size the envelope smoothing. */
    void setFormantBase (float baseFrequency) noexcept;
    /** Weight the caller mixes this shifter's output with (1 until set). Once it has been exactly zero for a whole
        window the shifter only keeps its input history and its output is silence; when the weight rises again it
        restarts from that history, and its output fades in over a window. */
    void setOutputWeight (float weight) noexcept;
    /** While idle, give the input delayed by the latency instead of silence, and cross-fade from it into the
        transposed output when coming back (for a voice mixed against the dry signal). */
    void setPassesInputWhileIdle (bool passes) noexcept { passesInputWhileIdle = passes; }
    /** Which form of the synthesis pass runs: the fastest this processor has, until set otherwise for a comparison. */
    void setSynthesisForm (shifterSynthesis::Form form) noexcept { synthesisForm = form; }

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
        int range; // which bin range, for the tasks that work on one
        int step;  // which of the frame's steps runs it
    };

    /** What one channel's synthesis keeps from frame to frame. */
    struct Channel
    {
        FftwArray<float> outputRing;  // overlap-add accumulator, ringSize samples
        FftwArray<double> outPhase;   // synthesis phases, the accumulators
    };

    void buildSchedule();
    void startFrame() noexcept;
    void runStep (int step) noexcept;
    void estimateEnvelope() noexcept;
    void propagatePeaks (int channel) noexcept;
    void synthesise (int channel, int range) noexcept;
    void inverse (int channel) noexcept;
    void addDelayedInput (float* const* outputs, int offset, int64_t start, int n) noexcept;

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

    std::shared_ptr<SpectralAnalysis> analysis;
    std::vector<Channel> channels;
    std::vector<WorkItem> schedule;
    std::vector<int> stepOffsets;  // samples after a frame starts at which each step runs
    std::vector<int> firstItemOfStep;
    FftwArray<float> synthesisWindow; // includes the overlap-add and transform normalisation
    FftwArray<float> windowProduct;   // what a frame adds to the reconstruction of its input, at factor 1
    FftwArray<float> coverage;        // ring: how much of each output sample the frames computed so far reconstruct

    // Work buffers of the frame in progress, shared by the channels, whose tasks run one channel after another.
    FftwArray<float> frame;           // time frame, transform length
    FftwArray<float> outSpectrum;     // synthesis spectrum, interleaved complex
    SpectralEnvelope ownEnvelope;     // for a smoothing width the analysis's shared envelope does not have
    const SpectralEnvelope* frameEnvelope = nullptr; // the envelope of the linked magnitudes, this frame
    // Per peak, in peak order, for the channel being synthesised: its new phase (double, and single for the
    // phasor), its analysis unit phasor, and the rotation from that to the new phase.
    FftwArray<double> peakPhase;
    FftwArray<float> peakPhaseSingle, peakUnitRe, peakUnitIm, peakRotationRe, peakRotationIm;
    RealTransform realTransform;

    // Controls as set, and as latched by the frame in progress.
    float transposeFactor = 1.0f;
    float formantFactor = 1.0f;
    bool formantCompensation = false;
    float formantBase = 0.0f;
    float outputWeight = 1.0f;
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
    bool frameSkipped = false;        // the output weight has been zero for a window: the frame does no work
    bool passesInputWhileIdle = false;
    shifterSynthesis::Form synthesisForm = shifterSynthesis::fastestForm();
    int64_t crossfadeEnd = 0;         // output positions below this mix in the delayed input where frames are missing
    bool frameCopiesChannelZero = false; // every channel's analysis and synthesis phases are channel 0's

    int64_t samplesIn = 0;  // input samples taken since reset; also the output position
    int64_t frameEnd = 0;   // index of the newest input sample of the frame in progress
    int64_t zeroWeightSamples = 0; // input samples taken since the output weight became zero
    int hopCounter = 0;     // samplesIn modulo the hop
    int nextStep = 1;       // next step of the frame in progress; stepCount when idle
};

} // namespace tavrin
