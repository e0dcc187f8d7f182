#include "BenchSupport.h"

#include "dsp/PitchStage.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace
{

/** How the stage is fed and set: the voice-like stereo signal with HARMONY on or off (its default), or the signal's
    left channel on both channels (a mono vocal on a stereo track) with HARMONY off. */
enum class StageCase { stereoHarmonyOn, stereoHarmonyOff, identicalChannels };

// The pitch stage with both shifters on a stereo voice-like signal, one host block per iteration (the third
// argument picks the case). Besides the audio rate and the share of one core it reports the time of single calls:
// mean, p99 and max in microseconds (and p99.9), against the real-time budget of one host block.
void BM_PitchStage (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    const auto block = static_cast<int> (state.range (1));
    const auto stageCase = static_cast<StageCase> (state.range (2));
    auto input = tavrin::bench::makeVoiceLikeSignal (rate, static_cast<int> (rate));
    if (stageCase == StageCase::identicalChannels)
        input.copyFrom (1, 0, input, 0, 0, input.getNumSamples());

    tavrin::PitchStage stage;
    stage.prepare (rate);
    stage.key = 0;
    stage.scale = 1;
    stage.harmonyMode = 1;
    stage.melodyTarget = stage.melodyCurrent = 0.75f;
    stage.tuneTarget = stage.tuneCurrent = 0.65f;
    stage.harmonyTarget = stage.harmonyCurrent = stageCase == StageCase::stereoHarmonyOn ? 0.3f : 0.0f;
    stage.humanizeTarget = stage.humanizeCurrent = 0.3f;
    stage.snapPending = false;

    juce::AudioBuffer<float> buffer (2, block);
    std::vector<double> callMicros;
    callMicros.reserve (1 << 20);
    tavrin::bench::runBlocks (state, rate, input, buffer, block, [&] (juce::AudioBuffer<float>& b) {
        const auto start = std::chrono::steady_clock::now();
        stage.process (b);
        const auto end = std::chrono::steady_clock::now();
        if (callMicros.size() < callMicros.capacity())
            callMicros.push_back (std::chrono::duration<double, std::micro> (end - start).count());
    });
    const double budgetMicros = 1.0e6 * block / rate;
    double sum = 0.0;
    for (double t : callMicros)
        sum += t;
    if (! callMicros.empty())
        state.counters["cpu_percent"] = 100.0 * sum / static_cast<double> (callMicros.size()) / budgetMicros;
    tavrin::bench::reportCallTimes (state, std::move (callMicros), budgetMicros);
}

BENCHMARK (BM_PitchStage)
    ->ArgNames ({ "rate", "block", "case" })
    ->Apply ([] (auto* b) {
        for (int rate : { 44100, 48000, 96000 })
            for (int block : { 64, 512 })
                for (auto c : { StageCase::stereoHarmonyOn, StageCase::stereoHarmonyOff, StageCase::identicalChannels })
                    b->Args ({ rate, block, static_cast<int> (c) });
    })
    ->MinTime (2.0);

} // namespace
