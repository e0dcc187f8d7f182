#if TAVRIN_HAS_PROCESSOR

#include "BenchSupport.h"

#include "processor/PluginProcessor.h"

namespace
{
// The whole plug-in: parameter hand-over, chain, read-outs and meters, one host
// block per iteration, with the same controls as BM_VocalChain so that the
// difference between the two is the processor's own cost.
void BM_Processor (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    const auto block = static_cast<int> (state.range (1));
    const auto input = tavrin::bench::makeVoiceLikeSignal (rate, static_cast<int> (rate));

    juce::ScopedJuceInitialiser_GUI juce;
    tavrin::TavrinPlessaAudioProcessor processor;
    auto& tree = processor.parameterTree;
    tree.getRawParameterValue ("HARMONY")->store (0.3f);
    tree.getRawParameterValue ("AIR")->store (0.58f);
    for (const char* id : { "DETAIL", "SMOOTH", "HUMANIZE" })
        tree.getRawParameterValue (id)->store (0.0f); // BM_VocalChain leaves these at the chain's 0
    processor.prepareToPlay (rate, block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;

    int position = 0;
    double processed = 0.0;
    for (auto _ : state)
    {
        if (position + block > input.getNumSamples())
            position = 0;
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input, c, position, block);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        position += block;
        processed += block;
    }
    tavrin::bench::reportAudioRate (state, rate, processed);
}

BENCHMARK (BM_Processor)->Apply ([] (auto* b) { tavrin::bench::addRates (b, { 64, 512 }); });

} // namespace

#endif
