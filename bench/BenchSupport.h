#pragma once

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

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

/** CPU time of the calling thread in seconds. */
inline double threadCpuSeconds() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) + 1e-9 * static_cast<double> (t.tv_nsec);
}

/** Reports the real-time factor (audio seconds per CPU second) as rt_factor and the CPU time in
    percent of the audio's duration, that is the share of one core, as pct_core. */
inline void reportRealTimeShare (benchmark::State& state, double rate, double samplesProcessed, double cpuSeconds)
{
    const double audioSeconds = samplesProcessed / rate;
    if (audioSeconds <= 0.0 || cpuSeconds <= 0.0)
        return;
    state.counters["rt_factor"] = audioSeconds / cpuSeconds;
    state.counters["pct_core"] = 100.0 * cpuSeconds / audioSeconds;
}

/** The first channel of a signal on its own: looped into a buffer of any width, every channel gets it. */
inline juce::AudioBuffer<float> firstChannelOf (const juce::AudioBuffer<float>& signal)
{
    juce::AudioBuffer<float> one (1, signal.getNumSamples());
    one.copyFrom (0, 0, signal, 0, 0, signal.getNumSamples());
    return one;
}

/** Copies the next block of a looped signal into buffer (as many samples as buffer holds). */
class LoopedInput
{
public:
    explicit LoopedInput (juce::AudioBuffer<float> signalToLoop) : signal (std::move (signalToLoop)) {}

    void fill (juce::AudioBuffer<float>& buffer) noexcept
    {
        const int n = buffer.getNumSamples();
        if (position + n > signal.getNumSamples())
            position = 0;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.copyFrom (c, 0, signal, std::min (c, signal.getNumChannels() - 1), position, n);
        position += n;
    }

private:
    juce::AudioBuffer<float> signal;
    int position = 0;
};

/** Runs processBlock(buffer) once per iteration on consecutive blocks of input and reports
    the audio rate; each block stands for baseSamplesPerBlock samples at the base rate. */
template <typename ProcessBlock>
void runBlocks (benchmark::State& state, double rate, juce::AudioBuffer<float> input,
                juce::AudioBuffer<float>& buffer, int baseSamplesPerBlock, ProcessBlock&& processBlock)
{
    LoopedInput looped (std::move (input));
    juce::ScopedNoDenormals noDenormals;
    double processed = 0.0;
    for (auto _ : state)
    {
        looped.fill (buffer);
        processBlock (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        processed += baseSamplesPerBlock;
    }
    reportAudioRate (state, rate, processed);
}

/** Sets mean, p99, p99.9 and max call time counters (microseconds) from measured call times,
    and p99.9 in percent of the call's real-time budget. */
inline void reportCallTimes (benchmark::State& state, std::vector<double> callMicros, double budgetMicros)
{
    if (callMicros.empty())
        return;
    double sum = 0.0;
    for (double t : callMicros)
        sum += t;
    std::sort (callMicros.begin(), callMicros.end());
    auto quantile = [&callMicros] (double q) { return callMicros[static_cast<size_t> (q * static_cast<double> (callMicros.size() - 1))]; };
    state.counters["call_mean_us"] = sum / static_cast<double> (callMicros.size());
    state.counters["call_p99_us"] = quantile (0.99);
    state.counters["call_p999_us"] = quantile (0.999);
    state.counters["call_max_us"] = callMicros.back();
    state.counters["budget_us"] = budgetMicros;
    state.counters["call_p999_pct_budget"] = 100.0 * quantile (0.999) / budgetMicros;
}

} // namespace tavrin::bench
