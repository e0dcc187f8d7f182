#pragma once

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace tavrin::bench
{

/** The sample rates every figure is reported at. */
inline void addRates (benchmark::internal::Benchmark* b, std::initializer_list<int> blockSizes)
{
    for (int rate : { 44100, 48000, 96000 })
        for (int block : blockSizes)
            b->Args ({ rate, block });
}

/** A stereo, voice-like test signal: a 220 Hz harmonic tone with vibrato and a little noise. */
inline juce::AudioBuffer<float> makeVoiceLikeSignal (double rate, int samples)
{
    juce::AudioBuffer<float> buffer (2, samples);
    juce::Random random (1234);
    double phase = 0.0;
    for (int i = 0; i < samples; ++i)
    {
        const double t = i / rate;
        const double f = 220.0 * std::pow (2.0, 0.3 / 12.0 * std::sin (2.0 * juce::MathConstants<double>::pi * 5.5 * t));
        phase += 2.0 * juce::MathConstants<double>::pi * f / rate;
        double s = 0.0;
        for (int h = 1; h <= 12; ++h)
            s += std::sin (phase * h) / h;
        const auto x = static_cast<float> (0.25 * s) + 0.01f * (random.nextFloat() - 0.5f);
        buffer.setSample (0, i, x);
        buffer.setSample (1, i, x * 0.9f);
    }
    return buffer;
}

/** Reports the real-time factor and CPU seconds per second of audio for a processed sample count. */
inline void reportAudioRate (benchmark::State& state, double rate, double samplesProcessed)
{
    const double audioSeconds = samplesProcessed / rate;
    state.counters["x_realtime"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    state.counters["cpu_s_per_audio_s"] =
        benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace tavrin::bench
