/*
 * Runs a vocal signal through pitch, tone and limiting stages, then mixes the result with a copy
 * of the input delayed by the same latency. prepare sizes the buffers, sets the coefficients and
 * ends in reset, which leaves snapPending raised, so the next setParameters jumps to its targets
 * instead of gliding. process cuts a block into runs that fit the two work buffers;
 * processSubBlock fills them from the view, and blend writes the view last. setParameters writes
 * targets straight into the stages' fields.
 */
#include "dsp/VocalChain.h"

#include "dsp/ControlLaws.h"
#include "dsp/Sanitize.h"

#include <algorithm>
#include <cmath>

namespace tavrin
{

namespace
{
constexpr double mixGlideSeconds = 0.008;
// Ends the glide: each step covers only a fraction of the distance left, so without this jump
// mixCurrent would stay off its target for long and keep blend from its constant-factor path.
constexpr double mixSnapDistance = 1e-7;
} // namespace

void VocalChain::prepare (double rate, int maximumBlockSize)
{
    sampleRate = sanitizeSampleRate (rate);
    // The floor of 32 keeps the step of the loop in process above zero; a maximum of 0 gives runs
    // of 32 samples, where a step of 0 would never end.
    blockSize = std::max (32, maximumBlockSize);

    pitchStage.prepare (sampleRate);

    auto newOversampler = std::make_unique<Oversampler>();
    newOversampler->prepare (blockSize);
    oversampler = std::move (newOversampler);
    oversampledRate = static_cast<double> (oversampler->getOversamplingFactor()) * sampleRate;

    wetBuffer.setSize (2, blockSize);
    dryBuffer.setSize (2, blockSize);

    limiter.prepare (sampleRate);

    auto& makeup = toneStage.makeup;
    makeup.energyCoefficient = onePoleCoefficientDouble (oversampledRate, 0.8);
    makeup.attackCoefficient = onePoleCoefficientDouble (oversampledRate, 0.12);
    makeup.releaseCoefficient = onePoleCoefficientDouble (oversampledRate, 0.25);
    // Counted in oversampled samples: 0.75 s at 48 kHz and a factor of 4 is 0.75 * 192000 =
    // 144000.
    makeup.holdLength = std::max (1, static_cast<int32_t> (0.75 * oversampledRate));
    makeup.inputEnergy = makeup.compressedEnergy = makeup.ratioDb = 0.0;
    makeup.holdCounter = 0;

    // Every term counts samples at the base rate. The dry delays get the same total, so the two
    // inputs of blend line up; a stage that gains latency must be added here, or partial mixes
    // will comb-filter.
    totalLatency = limiter.lookaheadSamples + pitchStage.pitchLatency
                   + static_cast<int32_t> (std::round (static_cast<float> (oversampler->getLatencyInSamples())));

    for (auto& delay : dryDelays)
        delay.setLength (std::max (0, totalLatency));

    const double os = oversampledRate;
    auto& t = toneStage;
    t.controlGlide = onePoleCoefficient (os, 0.015);
    t.detectorAttack = onePoleCoefficient (os, 0.008);
    t.detectorRelease = onePoleCoefficient (os, 0.120);
    t.compressorAttack = onePoleCoefficient (os, 0.003);
    t.compressorRelease = onePoleCoefficient (os, 0.100);
    t.sibilanceAttack = onePoleCoefficient (os, 0.001);
    t.sibilanceRelease = onePoleCoefficient (os, 0.060);
    t.expanderOpen = onePoleCoefficient (os, 0.001);
    t.expanderClose = onePoleCoefficient (os, 0.140);
    t.activityGlide = onePoleCoefficient (os, 0.050);
    t.rideEnergyRise = onePoleCoefficient (os, 0.350);
    t.rideEnergyFall = onePoleCoefficient (os, 1.2);
    t.rideGainFall = onePoleCoefficient (os, 0.080);
    t.rideGainRise = onePoleCoefficient (os, 0.300);
    // Uses the plain rate, unlike the tone coefficients above, because blend runs after
    // downsampling.
    mixGlide = onePoleCoefficient (sampleRate, mixGlideSeconds);

    reset();
}

void VocalChain::reset()
{
    pitchStage.reset();
    if (oversampler != nullptr)
        oversampler->reset();
    for (auto& delay : dryDelays)
        delay.clear();
    limiter.reset();
    toneStage.reset (mode);
    // Leaves bypass out of account; the setParameters call that answers snapPending puts 0 here
    // when bypass is on.
    mixCurrent = static_cast<double> (mixTarget);
    snapPending = true;
    designToneFilters (*this);
}

void VocalChain::setParameters (float plessa, float body, float air, float melody, float tune,
                                float harmony, float mix, int newMode) noexcept
{
    toneStage.plessaTarget = clamp01 (plessa);
    toneStage.bodyTarget = clamp01 (body);
    toneStage.airTarget = clamp01 (air);

    const int m = clampVocalMode (newMode);
    mode = m;

    // Only a snap rewrites the weights here: mode 2 gives { 0, 0, 1, 0 }. The clamp above has to
    // come first, since m is the index.
    if (snapPending)
    {
        toneStage.modeWeights = { 0.0f, 0.0f, 0.0f, 0.0f };
        toneStage.modeWeights[static_cast<size_t> (m)] = 1.0f;
    }

    mixTarget = clamp01 (mix);

    pitchStage.melodyTarget = clamp01 (melody);
    pitchStage.tuneTarget = clamp01 (tune);
    pitchStage.harmonyTarget = clamp01 (harmony);
    pitchStage.harmonyMode = m;

    // The pitch stage has a flag of its own, tested apart from the chain's, so either side can
    // snap while the other glides.
    if (pitchStage.snapPending)
    {
        pitchStage.melodyCurrent = pitchStage.melodyTarget;
        pitchStage.tuneCurrent = pitchStage.tuneTarget;
        pitchStage.harmonyCurrent = pitchStage.harmonyTarget;
        pitchStage.snapPending = false;
    }

    if (snapPending)
    {
        toneStage.plessaCurrent = toneStage.plessaTarget;
        toneStage.bodyCurrent = toneStage.bodyTarget;
        toneStage.airCurrent = toneStage.airTarget;
        mixCurrent = bypass ? 0.0 : static_cast<double> (mixTarget);
        designToneFilters (*this);
        snapPending = false;
    }
}

void VocalChain::process (juce::AudioBuffer<float>& view) noexcept
{
    const int numSamples = view.getNumSamples();
    if (view.getNumChannels() == 0 || oversampler == nullptr || numSamples <= 0)
        return;

    // A block longer than the prepared size is split so that it fits the work buffers: 1200
    // samples at a blockSize of 512 run as 512, 512 and 176.
    for (int start = 0; start < numSamples; start += blockSize)
        processSubBlock (view, start, std::min (numSamples - start, static_cast<int> (blockSize)));
}

void VocalChain::processSubBlock (juce::AudioBuffer<float>& view, int start, int n) noexcept
{
    const int channels = view.getNumChannels();

    // The whole run is copied out of the view before blend overwrites it, which is what makes
    // in-place processing work. The dry delay is fed during bypass too, so it holds current audio
    // whenever the mix moves.
    for (int i = 0; i < 2; ++i)
    {
        const float* source = view.getReadPointer (std::min (i, channels - 1), start);
        float* wet = wetBuffer.getWritePointer (i);
        float* dry = dryBuffer.getWritePointer (i);
        auto& delay = dryDelays[i];
        for (int j = 0; j < n; ++j)
        {
            const float x = sanitizeSample (source[j]);
            wet[j] = x;
            dry[j] = delay.process (x);
        }
    }

    // Refers to wetBuffer's memory; JUCE keeps up to 32 channel pointers inside the
    // buffer object, so building this view allocates nothing.
    juce::AudioBuffer<float> wetView (wetBuffer.getArrayOfWritePointers(), 2, n);
    pitchStage.process (wetView);

    juce::dsp::AudioBlock<float> wetBlock (wetView);
    // These three calls belong together in this order: the tone stage changes the oversampled
    // block in place, and processSamplesDown brings that result back into wetBuffer.
    auto up = oversampler->processSamplesUp (wetBlock);
    toneStage.process (*this, up);
    oversampler->processSamplesDown (wetBlock);

    float* wetL = wetBuffer.getWritePointer (0);
    float* wetR = wetBuffer.getWritePointer (1);
    if (limiter.isPrepared())
        limiter.process (wetL, wetR, n);

    blend (view, start, n);
}

void VocalChain::blend (juce::AudioBuffer<float>& view, int start, int n) noexcept
{
    const int channels = view.getNumChannels();
    const float* wet[2] = { wetBuffer.getReadPointer (0), wetBuffer.getReadPointer (1) };
    const float* dry[2] = { dryBuffer.getReadPointer (0), dryBuffer.getReadPointer (1) };
    float* const* out = view.getArrayOfWritePointers();
    // Bypass is a mix of 0 reached by the same glide, so switching it fades. The stages keep
    // running and the output keeps its latency.
    const double t = bypass ? 0.0 : static_cast<double> (mixTarget);

    // A blend factor at its target stays there exactly (its glide adds 0): one factor for the whole run.
    if (mixCurrent == t)
    {
        const auto f = static_cast<float> (t);
        for (int k = 0; k < channels; ++k)
        {
            const int c = std::min (k, 1);
            for (int j = 0; j < n; ++j)
                out[k][start + j] = sanitizeSample ((wet[c][j] - dry[c][j]) * f + dry[c][j]);
        }
        return;
    }

    // The factor advances once per sample, outside the channel loop, so all channels share it.
    // mixCurrent is a double because the last steps are tiny: at a distance of 1e-7 and a mixGlide
    // of 0.001 a step is 1e-10, which a float near 1 would lose.
    for (int j = 0; j < n; ++j)
    {
        mixCurrent = mixCurrent + (t - mixCurrent) * static_cast<double> (mixGlide);
        if (std::abs (t - mixCurrent) < mixSnapDistance)
            mixCurrent = t;

        const auto f = static_cast<float> (mixCurrent);
        for (int k = 0; k < channels; ++k)
        {
            // A mono view gets the first chain channel; channels past the second repeat the
            // second.
            const int c = std::min (k, 1);
            out[k][start + j] = sanitizeSample ((wet[c][j] - dry[c][j]) * f + dry[c][j]);
        }
    }
}

} // namespace tavrin
