#include "dsp/TptLowPass.h"
#include "tests/support/SignalMeasure.h"

#include <gtest/gtest.h>

#include <juce_dsp/juce_dsp.h>

#include <cstring>

// The inline low-pass gives JUCE's state-variable TPT low-pass output bit for bit, at the detector's settings for
// rates across the accepted range and at other cutoffs and resonances, on noise with bursts of full scale.
TEST (TptLowPass, MatchesJuceStateVariableTptLowPassBitForBit)
{
    struct Case { double rate; float cutoff, resonance; };
    const Case cases[] = {
        { 8000.0, 3200.0f, 0.70710677f }, { 44100.0, 4410.0f, 0.70710677f }, { 48000.0, 4800.0f, 0.70710677f },
        { 96000.0, 4800.0f, 0.70710677f }, { 384000.0, 4800.0f, 0.70710677f }, { 48000.0, 200.0f, 2.5f },
        { 44100.0, 15000.0f, 0.3f },
    };
    auto x = tavrin::test::makeNoise (3, 20000, 0.5);
    for (size_t i = 5000; i < 5200; ++i)
        x[i] = i % 2 == 0 ? 1.0f : -1.0f;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        juce::dsp::StateVariableTPTFilter<float> juceFilter;
        juceFilter.prepare ({ c.rate, 1, 1 });
        juceFilter.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
        juceFilter.setCutoffFrequency (c.cutoff);
        juceFilter.setResonance (c.resonance);
        tavrin::TptLowPass filter;
        filter.prepare (c.rate, c.cutoff, c.resonance);
        for (size_t i = 0; i < x.size(); ++i)
        {
            const float expected = juceFilter.processSample (0, x[i]), got = filter.processSample (x[i]);
            ASSERT_EQ (std::memcmp (&expected, &got, sizeof got), 0) << "sample " << i << ": " << got << " against " << expected;
        }
    }
}
