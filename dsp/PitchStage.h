#pragma once

#include "dsp/PitchDetector.h"
#include "dsp/PitchShifter.h"
#include "dsp/SampleDelay.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <vector>

namespace tavrin
{

/** One detector result: frequency in Hz (0 when unvoiced) and confidence 0 to 1. */
struct PitchEstimate
{
    float hz = 0.0f;
    float confidence = 0.0f;
};

/** Pitch correction towards a key and scale, plus the harmony voice, at the base rate.
    Latency: the shifter's own delay plus one 64-sample block. */
class PitchStage
{
public:
    /** Samples per shifter block; the block boundary carries across process calls. */
    static constexpr int blockLength = 64;

    PitchStage() = default;
    PitchStage (const PitchStage&) = delete;
    PitchStage& operator= (const PitchStage&) = delete;

    /** Sizes everything for the rate (bad rates give 44100; audio stopped; allocates), then resets. */
    void prepare (double rate);

    /** Clears all signal state; the next control hand-over snaps the smoothed controls. */
    void reset() noexcept;

    /** Processes one or two channels in place; further channels are left alone. */
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    /** Block controls: glides, note decision, correction, harmony, then both shifters on inputBlock. */
    void runBlock (PitchEstimate estimate) noexcept;

    /** Harmony note for a target: an octave above, or below for mode 2; the diatonic third above
        in mode 1 with a scale other than Chromatic. */
    static int32_t harmonyNote (int32_t target, int32_t mode, int32_t key, int32_t scale) noexcept;

    /** Shifts the lead towards the target note. */
    PitchShifter correctionShifter { 71821 };
    /** Makes the harmony voice. */
    PitchShifter harmonyShifter { 11839 };
    /** Estimates the lead's pitch from the louder channel. */
    PitchDetector detector;
    /** Dry left and right, pitchLatency samples. */
    SampleDelay dryDelays[2];
    /** Sanitised input collected for the next shifter block (left, right). */
    std::array<std::array<float, blockLength>, 2> inputBlock {};
    /** correctionShifter output of the last block. */
    std::array<std::array<float, blockLength>, 2> correctedBlock {};
    /** harmonyShifter output of the last block. */
    std::array<std::array<float, blockLength>, 2> harmonyBlock {};
    /** One detector result per input sample, used as a ring. */
    std::vector<PitchEstimate> pitchHistory;

    /** Base sample rate. */
    double sampleRate = 48000.0;
    /** The stage's latency in samples. */
    int32_t pitchLatency = 0;
    /** Samples back at which the block controls read pitchHistory. */
    int32_t controlLag = 0;
    /** Samples back at which the voicing gate reads pitchHistory. */
    int32_t gateLag = 0;
    /** Position 0 to 63 inside the current block. */
    int32_t blockPosition = 0;
    /** Write index of pitchHistory. */
    int32_t historyPosition = 0;
    /** MIDI note the lead is corrected to; -1 means none. */
    int32_t targetNote = -1;
    /** VocalMode index 0 to 3 choosing the harmony interval. */
    int32_t harmonyMode = 1;
    /** Key pitch class 0 to 11. */
    int32_t key = 0;
    /** ScaleType index 0 to 4. */
    int32_t scale = 0;
    /** MELODY, TUNE and HARMONY as handed over, 0 to 1. */
    float melodyTarget = 0.75f, tuneTarget = 0.65f, harmonyTarget = 0.0f;
    /** Their smoothed values. */
    float melodyCurrent = 0.75f, tuneCurrent = 0.65f, harmonyCurrent = 0.0f;
    /** HUMANIZE as handed over, and smoothed. */
    float humanizeTarget = 0.0f, humanizeCurrent = 0.0f;
    /** Slow centre of the detected pitch (MIDI note). */
    float pitchCentre = 0.0f;
    /** Per-block control glide coefficient (20 ms). */
    float blockGlide = 0.05f;
    /** Per-sample gate coefficients, rising (3 ms) and falling (5 ms). */
    float gateAttack = 0.01f, gateRelease = 0.01f;
    /** Smoothed voicing gate 0 to 1. */
    float voicedGate = 0.0f;
    /** Smoothed correction applied to correctionShifter, in semitones. */
    float correctionSemitones = 0.0f;
    /** Smoothed power of each input channel. */
    float energyLeft = 0.0f, energyRight = 0.0f;
    /** Glide coefficient of the two powers. */
    float channelEnergyCoefficient = 0.002f;
    /** The next control hand-over snaps the smoothed controls. */
    bool snapPending = true;

private:
    /** Samples up to the end of the current shifter block (n at most blockLength - blockPosition). */
    void processPiece (float* left, float* right, bool writeRight, int n) noexcept;
};

} // namespace tavrin
