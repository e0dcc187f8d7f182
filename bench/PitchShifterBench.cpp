#include "BenchSupport.h"

#include "dsp/PitchShifter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace
{

// Two stereo shifters configured as the pitch stage uses them (96 ms window, 8 ms interval, split computation,
// formant compensation, the harmony reading the correction's analysis), each fed 64 samples per call with its factor
// changed before every call: the correction voice follows a vibrato around +0.5 semitone, the harmony voice sits a
// third up. One iteration is one 64-sample call of both. Counters: the CPU share of one core (percent), and mean,
// p99, p99.9 and max time of a call pair in us; the max also catches the host pausing the thread, which p99.9 mostly
// does not.
void BM_PitchShifterPair (benchmark::State& state)
{
    constexpr int callSamples = 64;
    const auto rate = static_cast<double> (state.range (0));
    const auto input = tavrin::bench::makeVoiceLikeSignal (rate, static_cast<int> (rate));
    const int block = static_cast<int> (std::lround (0.096 * rate));
    const int interval = static_cast<int> (std::lround (0.008 * rate));

    tavrin::PitchShifter correction (71821), harmony (11839);
    for (auto* shifter : { &correction, &harmony })
    {
        shifter->configure (2, block, interval, true);
        shifter->setFormantFactor (1.0f, true);
    }
    harmony.shareAnalysisOf (correction); // as in the stage: one analysis, two syntheses
    float outCorrection[2][callSamples], outHarmony[2][callSamples];
    float* correctionOut[2] = { outCorrection[0], outCorrection[1] };
    float* harmonyOut[2] = { outHarmony[0], outHarmony[1] };
    juce::ScopedNoDenormals noDenormals;

    std::vector<double> callMicros (1 << 20);
    size_t calls = 0;
    int position = 0;
    double processed = 0.0;
    for (auto _ : state)
    {
        if (position + callSamples > input.getNumSamples())
            position = 0;
        const float* in[2] = { input.getReadPointer (0, position), input.getReadPointer (1, position) };
        const double t = processed / rate;
        const auto correctionFactor = static_cast<float> (std::pow (2.0, (0.5 + 0.3 * std::sin (2.0 * M_PI * 5.5 * t)) / 12.0));
        const auto harmonyFactor = static_cast<float> (std::pow (2.0, (4.0 + 0.05 * std::sin (2.0 * M_PI * 1.3 * t)) / 12.0));

        const auto start = std::chrono::steady_clock::now();
        correction.setTransposeFactor (correctionFactor, 0.0f);
        correction.setFormantBase (static_cast<float> (220.0 / rate));
        correction.process (in, callSamples, correctionOut, callSamples);
        harmony.setTransposeFactor (harmonyFactor, 0.0f);
        harmony.setFormantBase (static_cast<float> (220.0 / rate));
        harmony.process (in, callSamples, harmonyOut, callSamples);
        const auto end = std::chrono::steady_clock::now();

        callMicros[calls++ % callMicros.size()] = std::chrono::duration<double, std::micro> (end - start).count();
        benchmark::DoNotOptimize (outCorrection[0][0]);
        benchmark::DoNotOptimize (outHarmony[1][callSamples - 1]);
        position += callSamples;
        processed += callSamples;
    }

    callMicros.resize (std::min (calls, callMicros.size()));
    double sum = 0.0;
    for (double v : callMicros)
        sum += v;
    std::sort (callMicros.begin(), callMicros.end());
    const double budgetMicros = 1.0e6 * callSamples / rate;
    if (! callMicros.empty())
    {
        const double mean = sum / static_cast<double> (callMicros.size());
        state.counters["call_mean_us"] = mean;
        auto quantile = [&callMicros] (double q) { return callMicros[static_cast<size_t> (q * static_cast<double> (callMicros.size() - 1))]; };
        state.counters["call_p99_us"] = quantile (0.99);
        state.counters["call_p999_us"] = quantile (0.999);
        state.counters["call_max_us"] = callMicros.back();
        state.counters["cpu_percent"] = 100.0 * mean / budgetMicros;
        state.counters["max_of_budget_percent"] = 100.0 * callMicros.back() / budgetMicros;
    }
    tavrin::bench::reportAudioRate (state, rate, processed);
}

BENCHMARK (BM_PitchShifterPair)->Arg (44100)->Arg (48000)->Arg (96000)->MinTime (2.0);

} // namespace
