#include "BenchSupport.h"

#include "dsp/PitchStage.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace
{

// The pitch stage with both shifters on a stereo voice-like signal, one host block per
// iteration. Besides the audio rate it reports the time of single calls: mean, p99 and max in
// microseconds (and p99.9), against the real-time budget of one host block.
void BM_PitchStage (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    const auto block = static_cast<int> (state.range (1));
    const auto input = tavrin::bench::makeVoiceLikeSignal (rate, static_cast<int> (rate));

    tavrin::PitchStage stage;
    stage.prepare (rate);
    stage.key = 0;
    stage.scale = 1;
    stage.harmonyMode = 1;
    stage.melodyTarget = stage.melodyCurrent = 0.75f;
    stage.tuneTarget = stage.tuneCurrent = 0.65f;
    stage.harmonyTarget = stage.harmonyCurrent = 0.3f;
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
    tavrin::bench::reportCallTimes (state, std::move (callMicros), 1.0e6 * block / rate);
}

BENCHMARK (BM_PitchStage)->Apply ([] (auto* b) { tavrin::bench::addRates (b, { 64, 512 }); })->MinTime (2.0);

} // namespace
