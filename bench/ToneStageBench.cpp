#include "BenchSupport.h"

#include "dsp/VocalChain.h"

namespace
{

// The tone stage alone on an oversampled stereo block (four times the host block),
// as the chain hands it over between up- and down-conversion, in the given build. Figures are
// per second of audio at the base rate.
void runToneStage (benchmark::State& state, tavrin::ToneStageBuild build)
{
    const auto rate = static_cast<double> (state.range (0));
    const auto block = static_cast<int> (state.range (1));
    const int oversampledBlock = 4 * block;

    tavrin::VocalChain chain;
    chain.prepare (rate, block);
    chain.toneStage.detailTarget = chain.toneStage.detailCurrent = 0.4f;
    chain.toneStage.smoothTarget = chain.toneStage.smoothCurrent = 0.5f;
    chain.setParameters (0.52f, 0.46f, 0.58f, 0.75f, 0.65f, 0.3f, 1.0f, 1);
    juce::AudioBuffer<float> buffer (2, oversampledBlock);
    tavrin::bench::runBlocks (state, rate, tavrin::bench::makeVoiceLikeSignal (4.0 * rate, static_cast<int> (4.0 * rate)),
                              buffer, block, [&chain, build] (juce::AudioBuffer<float>& b) {
                                  juce::dsp::AudioBlock<float> up (b);
                                  chain.toneStage.process (chain, up, build);
                              });
}

// The build this processor runs.
void BM_ToneStage (benchmark::State& state) { runToneStage (state, tavrin::chosenToneStageBuild()); }

// The baseline build, as processors without AVX2 and FMA run it.
void BM_ToneStageBaselineBuild (benchmark::State& state) { runToneStage (state, tavrin::ToneStageBuild::baseline); }

// The whole chain with every tone control engaged (DETAIL and SMOOTH on), one host block per iteration.
void BM_VocalChainWithToneStage (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    const auto block = static_cast<int> (state.range (1));
    tavrin::VocalChain chain;
    chain.prepare (rate, block);
    juce::AudioBuffer<float> buffer (2, block);
    tavrin::bench::runBlocks (state, rate, tavrin::bench::makeVoiceLikeSignal (rate, static_cast<int> (rate)), buffer, block,
                              [&chain] (juce::AudioBuffer<float>& b) {
                                  chain.toneStage.detailTarget = 0.4f;
                                  chain.toneStage.smoothTarget = 0.5f;
                                  if (chain.snapPending)
                                  {
                                      chain.toneStage.detailCurrent = 0.4f;
                                      chain.toneStage.smoothCurrent = 0.5f;
                                  }
                                  chain.setParameters (0.52f, 0.46f, 0.58f, 0.75f, 0.65f, 0.3f, 1.0f, 1);
                                  chain.process (b);
                              });
}

BENCHMARK (BM_ToneStage)->Apply ([] (auto* b) { tavrin::bench::addRates (b, { 512 }); });
BENCHMARK (BM_ToneStageBaselineBuild)->Args ({ 48000, 512 });
BENCHMARK (BM_VocalChainWithToneStage)->Apply ([] (auto* b) { tavrin::bench::addRates (b, { 64, 512 }); });

} // namespace
