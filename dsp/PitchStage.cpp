#include "dsp/PitchStage.h"

#include "dsp/ControlLaws.h"
#include "dsp/Sanitize.h"
#include "dsp/ScaleQuantiser.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavrin
{

namespace
{
constexpr int shifterChannels = 2;
constexpr double shifterBlockSeconds = 0.096;
constexpr double shifterIntervalSeconds = 0.008;
constexpr int32_t historySpare = 2048; // history entries beyond pitchLatency

constexpr double controlGlideSeconds = 0.02;
constexpr double gateAttackSeconds = 0.003;
constexpr double gateReleaseSeconds = 0.005;
constexpr double channelEnergyDecayAt48k = 0.998; // per-sample power follower at 48 kHz
constexpr double channelEnergyReferenceRate = 48000.0;
constexpr float rightChannelPreference = 1.5f;    // right must be this much louder to be analysed

constexpr float voicedConfidence = 0.72f;
constexpr float voicedLowestHz = 59.0f;
constexpr float correctedShareFloor = 1e-5f;

constexpr float hysteresisSemitones = 0.12f;
constexpr double centreCutoffHz = 2.0;
constexpr float keptVibratoLimit = 0.6f;
constexpr float correctionLimit = 2.0f;
constexpr float harmonyRangeSemitones = 24.0f;
constexpr int32_t octave = 12;
constexpr int32_t harmonyModeBelow = 2;     // "Body Punch": an octave below
constexpr int32_t harmonyModeDiatonic = 1;  // "Vocal Glow": the third above in the scale
constexpr int32_t chromaticScale = 0;

/** Nearest integer, halves away from zero. */
int32_t roundToInt (double x) noexcept { return static_cast<int32_t> (std::round (x)); }

// Both tests are strict, so a NaN counts as unvoiced, and a zero frequency never reaches the
// logarithm in runBlock.
bool isVoiced (const PitchEstimate& e) noexcept { return e.confidence > voicedConfidence && e.hz > voicedLowestHz; }

float semitonesToFactor (float semitones) noexcept
{
    return static_cast<float> (std::pow (2.0, static_cast<double> (semitones) / 12.0));
}

/** One output channel: the dry input cross-faded into the corrected voice by the gate (while MELODY is on), plus the
    gated harmony, the sum normalised for the harmony's level (by exactly 1 while there is none). */
void mix (float* __restrict out, const float* __restrict corrected, const float* __restrict harmony, const float* __restrict dry,
          const float* __restrict gate, bool correcting, float harmonyLevel, int n) noexcept
{
    int i = 0;
#if defined(__SSE2__)
    // Four samples at a time, with the operations of the loop below; the square root and division round as they do.
    const __m128 level = _mm_set1_ps (harmonyLevel), one = _mm_set1_ps (1.0f), shareMask = correcting ? _mm_castsi128_ps (_mm_set1_epi32 (-1)) : _mm_setzero_ps();
    const __m128 lowest = _mm_set1_ps (-sampleLimit), highest = _mm_set1_ps (sampleLimit), largest = _mm_set1_ps (std::numeric_limits<float>::max());
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    for (; i + 4 <= n; i += 4)
    {
        const __m128 g = _mm_loadu_ps (gate + i), d = _mm_loadu_ps (dry + i);
        const __m128 share = _mm_and_ps (g, shareMask);
        const __m128 harmonyGain = _mm_mul_ps (level, g);
        const __m128 norm = _mm_div_ps (one, _mm_sqrt_ps (_mm_add_ps (one, _mm_mul_ps (harmonyGain, harmonyGain))));
        const __m128 sum = _mm_add_ps (_mm_add_ps (_mm_mul_ps (_mm_sub_ps (_mm_loadu_ps (corrected + i), d), share), d),
                                       _mm_mul_ps (harmonyGain, _mm_loadu_ps (harmony + i)));
        const __m128 y = _mm_mul_ps (sum, norm);
        // sanitizeSample: non-finite to 0, the rest clamped.
        const __m128 finite = _mm_cmple_ps (_mm_and_ps (y, magnitude), largest);
        _mm_storeu_ps (out + i, _mm_and_ps (finite, _mm_min_ps (_mm_max_ps (y, lowest), highest)));
    }
#endif
    for (; i < n; ++i)
    {
        const float share = correcting ? gate[i] : 0.0f;
        const float harmonyGain = harmonyLevel * gate[i];
        const float norm = 1.0f / std::sqrt (1.0f + harmonyGain * harmonyGain);
        out[i] = sanitizeSample (((corrected[i] - dry[i]) * share + dry[i] + harmonyGain * harmony[i]) * norm);
    }
}
} // namespace

void PitchStage::prepare (double rate)
{
    sampleRate = sanitizeSampleRate (rate);
    detector.prepare (sampleRate);

    const int block = roundToInt (sampleRate * shifterBlockSeconds);
    const int interval = roundToInt (sampleRate * shifterIntervalSeconds);
    for (auto* shifter : { &correctionShifter, &harmonyShifter })
    {
        shifter->configure (shifterChannels, block, interval, true);
        shifter->setFormantFactor (1.0f, true);
    }
    // Both voices transpose the same input with the same window: the harmony reads the correction's analysis.
    harmonyShifter.shareAnalysisOf (correctionShifter);
    // The corrected voice is mixed against the dry signal: while it rests it gives the dry signal.
    correctionShifter.setPassesInputWhileIdle (true);

    pitchLatency = correctionShifter.inputLatency() + correctionShifter.outputLatency() + blockLength;

    // Distance from the newest analysed sample back to the centre of the detector's stretch.
    const int32_t detectorDelay = roundToInt (static_cast<double> (detector.neededSamples - 1) * 0.5
                                              * static_cast<double> (detector.decimationFactor));
    controlLag = std::max (0, correctionShifter.inputLatency() - detectorDelay);
    gateLag = std::max (0, pitchLatency - detectorDelay);

    pitchHistory.assign (static_cast<size_t> (pitchLatency + historySpare), PitchEstimate {});
    for (auto& delay : dryDelays)
        delay.setLength (std::max (0, pitchLatency));

    blockGlide = static_cast<float> (1.0 - std::exp (-static_cast<double> (blockLength) / (controlGlideSeconds * sampleRate)));
    gateAttack = onePoleCoefficient (sampleRate, gateAttackSeconds);
    gateRelease = onePoleCoefficient (sampleRate, gateReleaseSeconds);
    channelEnergyCoefficient = static_cast<float> (
        -std::expm1 (std::log (channelEnergyDecayAt48k) * channelEnergyReferenceRate / sampleRate));

    reset();
}

void PitchStage::reset() noexcept
{
    detector.reset();
    correctionShifter.reset();
    harmonyShifter.reset();

    for (auto& delay : dryDelays)
        delay.clear();
    for (auto* block : { &inputBlock, &correctedBlock, &harmonyBlock })
        for (auto& channel : *block)
            channel.fill (0.0f);
    std::fill (pitchHistory.begin(), pitchHistory.end(), PitchEstimate {});

    humanizeCurrent = humanizeTarget;

    blockPosition = 0;
    historyPosition = 0;
    voicedGate = 0.0f;
    correctionSemitones = 0.0f;
    targetNote = -1;
    pitchCentre = 0.0f;
    energyLeft = 0.0f;
    energyRight = 0.0f;
    snapPending = true;
}

void PitchStage::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const int channels = buffer.getNumChannels();
    if (channels == 0 || pitchHistory.empty())
        return;

    float* left = buffer.getWritePointer (0);
    float* right = channels > 1 ? buffer.getWritePointer (1) : left;
    const bool writeRight = channels > 1;
    const int samples = buffer.getNumSamples();
    // In pieces that end where the shifters' block does: within one, the block controls and the shifters' output
    // rows stay the same.
    for (int done = 0; done < samples;)
    {
        const int n = std::min (samples - done, blockLength - blockPosition);
        processPiece (left + done, right + done, writeRight, n);
        done += n;
    }
}

void PitchStage::processPiece (float* left, float* right, bool writeRight, int n) noexcept
{
    const auto p = static_cast<size_t> (blockPosition);
    // Sanitised input, straight into the block the shifters take next; the right channel is read before the left
    // one is written (for a one-channel buffer they are the same).
    float* __restrict inLeft = inputBlock[0].data() + p;
    float* __restrict inRight = inputBlock[1].data() + p;
    for (int i = 0; i < n; ++i)
    {
        inLeft[i] = sanitizeSample (left[i]);
        inRight[i] = sanitizeSample (right[i]);
    }

    // Sample by sample: the channel powers, the detector, its history and the voicing gate. The analysed sample is
    // one of the two sanitised ones, which sanitising again would leave as it is. The ring positions step by one
    // and wrap by comparison.
    const auto historySize = static_cast<int32_t> (pitchHistory.size());
    int32_t gatePosition = (historySize + historyPosition - gateLag) % historySize;
    int32_t newest = historyPosition;
    float gate[blockLength];
    for (int i = 0; i < n; ++i)
    {
        const float l = inLeft[i], r = inRight[i];
        energyLeft += (l * l - energyLeft) * channelEnergyCoefficient;
        energyRight += (r * r - energyRight) * channelEnergyCoefficient;
        detector.pushSample (energyRight > rightChannelPreference * energyLeft ? r : l);

        newest = historyPosition;
        pitchHistory[static_cast<size_t> (historyPosition)] = { detector.frequencyHz, detector.confidence };
        const float gateTarget = isVoiced (pitchHistory[static_cast<size_t> (gatePosition)]) ? 1.0f : 0.0f;
        voicedGate += (gateTarget - voicedGate) * (gateTarget > voicedGate ? gateAttack : gateRelease);
        gate[i] = voicedGate;

        if (++historyPosition == historySize)
            historyPosition = 0;
        if (++gatePosition == historySize)
            gatePosition = 0;
    }

    // The mix of the delayed dry input, the corrected voice and the harmony, as the gate opens and closes.
    float dryLeft[blockLength], dryRight[blockLength];
    for (int i = 0; i < n; ++i)
    {
        dryLeft[i] = dryDelays[0].process (inLeft[i]);
        dryRight[i] = dryDelays[1].process (inRight[i]);
    }
    const bool correcting = melodyCurrent > correctedShareFloor;
    const float harmonyLevel = tavrin::harmonyGain (harmonyCurrent);
    mix (left, correctedBlock[0].data() + p, harmonyBlock[0].data() + p, dryLeft, gate, correcting, harmonyLevel, n);
    if (writeRight)
        mix (right, correctedBlock[1].data() + p, harmonyBlock[1].data() + p, dryRight, gate, correcting, harmonyLevel, n);

    blockPosition += n;
    if (blockPosition == blockLength)
    {
        runBlock (pitchHistory[static_cast<size_t> ((historySize + newest - controlLag) % historySize)]);
        blockPosition = 0;
    }
}

// In C major, a target of 64 (E) passes 65 and returns 67 (G).
int32_t PitchStage::harmonyNote (int32_t target, int32_t mode, int32_t key, int32_t scale) noexcept
{
    if (scale != chromaticScale && mode == harmonyModeDiatonic)
    {
        // Every mask allows the key in each octave, so the second allowed note lies within 12.
        int32_t found = 0;
        for (int32_t note = target + 1; note <= target + octave; ++note)
            if (isInScale (note, key, scale) && ++found == 2)
                return note;
    }
    return mode == harmonyModeBelow ? target - octave : target + octave;
}

void PitchStage::runBlock (PitchEstimate estimate) noexcept
{
    melodyCurrent += (melodyTarget - melodyCurrent) * blockGlide;
    tuneCurrent += (tuneTarget - tuneCurrent) * blockGlide;
    harmonyCurrent += (harmonyTarget - harmonyCurrent) * blockGlide;
    humanizeCurrent += (humanizeTarget - humanizeCurrent) * blockGlide;

    float harmonyFactor = 1.0f;
    float correctionTarget = 0.0f;

    if (isVoiced (estimate))
    {
        const float detected = hzToNote (estimate.hz);
        const int32_t nearest = quantizeToScale (detected, key, scale);

        // Keep the target until another allowed note is clearly nearer, or it leaves the scale.
        if (targetNote < 0 || ! isInScale (targetNote, key, scale)
            || std::abs (detected - static_cast<float> (targetNote)) > std::abs (detected - static_cast<float> (nearest)) + hysteresisSemitones)
        {
            pitchCentre = detected;
            targetNote = nearest;
        }

        // A 2 Hz one-pole at the block rate follows the sung pitch without its vibrato.
        const auto centreCoefficient = static_cast<float> (
            1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * centreCutoffHz * blockLength / sampleRate));
        pitchCentre += centreCoefficient * (detected - pitchCentre);

        const float keptVibrato = std::clamp (detected - pitchCentre, -keptVibratoLimit, keptVibratoLimit) * humanizeCurrent;
        const float shift = (static_cast<float> (targetNote) - detected) + keptVibrato;
        correctionTarget = melodyCurrent * std::clamp (shift, -correctionLimit, correctionLimit);

        const int32_t harmony = harmonyNote (targetNote, harmonyMode, key, scale);

        const float base = estimate.hz / static_cast<float> (sampleRate);
        correctionShifter.setFormantBase (base);
        harmonyShifter.setFormantBase (base);

        harmonyFactor = semitonesToFactor (
            std::clamp (static_cast<float> (harmony) - detected, -harmonyRangeSemitones, harmonyRangeSemitones));
    }
    else
    {
        targetNote = -1;
    }

    harmonyShifter.setTransposeFactor (harmonyFactor, 0.0f);

    const float retuneMs = retuneTimeMs (tuneCurrent);
    const auto retune = static_cast<float> (
        1.0 - std::exp (-static_cast<double> (blockLength) / (static_cast<double> (retuneMs) * sampleRate * 0.001)));
    correctionSemitones += retune * (correctionTarget - correctionSemitones);

    correctionShifter.setTransposeFactor (semitonesToFactor (correctionSemitones), 0.0f);

    // The weights the mix gives the voices' output, without the voicing gate: a voice off for a window stops working.
    // The harmony gain is zero whenever the square of the control is.
    const float harmonyControl = clamp01 (harmonyCurrent);
    correctionShifter.setOutputWeight (melodyCurrent > correctedShareFloor ? 1.0f : 0.0f);
    harmonyShifter.setOutputWeight (harmonyControl * harmonyControl);

    const float* input[2] = { inputBlock[0].data(), inputBlock[1].data() };
    float* corrected[2] = { correctedBlock[0].data(), correctedBlock[1].data() };
    float* harmonyOut[2] = { harmonyBlock[0].data(), harmonyBlock[1].data() };
    correctionShifter.process (input, blockLength, corrected, blockLength);
    harmonyShifter.process (input, blockLength, harmonyOut, blockLength);
}

} // namespace tavrin
