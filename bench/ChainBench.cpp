/*
 * Times a VocalChain over a looped one-second signal, at three sample rates and two block sizes.
 */
#include "BenchSupport.h"

#include "dsp/VocalChain.h"

namespace
{

// The whole chain on a stereo voice-like signal, one host block per iteration.
void BM_VocalChain (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    const auto block = static_cast<int> (state.range (1));
    tavrin::VocalChain chain;
    chain.prepare (rate, block);
    juce::AudioBuffer<float> buffer (2, block);
    tavrin::bench::runBlocks (state, rate, tavrin::bench::makeVoiceLikeSignal (rate, static_cast<int> (rate)), buffer, block,
                              [&chain] (juce::AudioBuffer<float>& b) {
                                  // Runs inside the timed loop, so setting parameters counts
                                  // towards the figure. BM_ProcessorOverhead passes the same
                                  // values to its bare chain; change both together to keep the
                                  // results comparable.
                                  chain.setParameters (0.52f, 0.46f, 0.58f, 0.75f, 0.65f, 0.3f, 1.0f, 1);
                                  chain.process (b);
                              });
}

BENCHMARK (BM_VocalChain)->Apply ([] (auto* b) { tavrin::bench::addRates (b, { 64, 512 }); });

} // namespace
