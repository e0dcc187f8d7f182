#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

namespace tavrin
{

/** JUCE's dsp::StateVariableTPTFilter in its low-pass mode, for one channel, with JUCE's arithmetic in JUCE's order
    (so its output bit for bit), inline: the pitch detector runs two on every input sample, where JUCE's out-of-line
    call and mode switch cost more than the filter itself. */
struct TptLowPass
{
    /** As StateVariableTPTFilter's prepare, setCutoffFrequency and setResonance at a sample rate; clears the state. */
    void prepare (double sampleRate, float cutoffHz, float resonance) noexcept
    {
        g = static_cast<float> (std::tan (juce::MathConstants<double>::pi * cutoffHz / sampleRate));
        R2 = static_cast<float> (1.0 / resonance);
        h = static_cast<float> (1.0 / (1.0 + R2 * g + g * g));
        reset();
    }

    void reset() noexcept { s1 = s2 = 0.0f; }

    float processSample (float x) noexcept
    {
        const float yHP = h * (x - s1 * (g + R2) - s2);
        const float yBP = yHP * g + s1;
        s1 = yHP * g + yBP;
        const float yLP = yBP * g + s2;
        s2 = yBP * g + yLP;
        return yLP;
    }

    float g = 0.0f, h = 0.0f, R2 = 0.0f; // coefficients
    float s1 = 0.0f, s2 = 0.0f;          // the two integrators
};

} // namespace tavrin
