#if TAVRIN_HAS_PROCESSOR

#include "BenchSupport.h"

#include "processor/PluginProcessor.h"

#include <ctime>

namespace
{
/** Gives the processor the controls BM_VocalChain hands its chain (AIR is already 0.58 on a new processor). */
void useChainBenchControls (tavrin::TavrinPlessaAudioProcessor& processor)
{
    auto& tree = processor.parameterTree;
    tree.getRawParameterValue ("HARMONY")->store (0.3f);
    for (const char* id : { "DETAIL", "SMOOTH", "HUMANIZE" })
        tree.getRawParameterValue (id)->store (0.0f); // BM_VocalChain leaves these at the chain's 0
}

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
    useChainBenchControls (processor);
    processor.prepareToPlay (rate, block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    tavrin::bench::runBlocks (state, rate, input, buffer, block,
                              [&] (juce::AudioBuffer<float>& b) { processor.processBlock (b, midi); });
}

BENCHMARK (BM_Processor)->Apply ([] (auto* b) { tavrin::bench::addRates (b, { 64, 512 }); });

double threadCpuSeconds() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) + 1e-9 * static_cast<double> (t.tv_nsec);
}

// The processor's own cost: the same host block through a bare chain (with the
// controls BM_VocalChain uses) and through the processor, interleaved block by
// block so that both see the same machine load. overhead_pct is the processor's
// extra CPU time in percent of the chain's.
void BM_ProcessorOverhead (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    const auto block = static_cast<int> (state.range (1));
    const auto input = tavrin::bench::makeVoiceLikeSignal (rate, static_cast<int> (rate));

    juce::ScopedJuceInitialiser_GUI juce;
    tavrin::TavrinPlessaAudioProcessor processor;
    useChainBenchControls (processor);
    processor.prepareToPlay (rate, block);
    tavrin::VocalChain chain;
    chain.prepare (rate, block);

    juce::AudioBuffer<float> chainBuffer (2, block), processorBuffer (2, block);
    juce::MidiBuffer midi;
    juce::ScopedNoDenormals noDenormals;

    int position = 0;
    double chainSeconds = 0.0, processorSeconds = 0.0, processed = 0.0;
    for (auto _ : state)
    {
        if (position + block > input.getNumSamples())
            position = 0;
        for (int c = 0; c < 2; ++c)
        {
            chainBuffer.copyFrom (c, 0, input, c, position, block);
            processorBuffer.copyFrom (c, 0, input, c, position, block);
        }

        const double t0 = threadCpuSeconds();
        chain.setParameters (0.52f, 0.46f, 0.58f, 0.75f, 0.65f, 0.3f, 1.0f, 1);
        chain.process (chainBuffer);
        const double t1 = threadCpuSeconds();
        processor.processBlock (processorBuffer, midi);
        const double t2 = threadCpuSeconds();

        benchmark::DoNotOptimize (chainBuffer.getReadPointer (0));
        benchmark::DoNotOptimize (processorBuffer.getReadPointer (0));
        chainSeconds += t1 - t0;
        processorSeconds += t2 - t1;
        position += block;
        processed += block;
    }
    const double audioSeconds = processed / rate;
    state.counters["chain_cpu_s_per_audio_s"] = chainSeconds / audioSeconds;
    state.counters["processor_cpu_s_per_audio_s"] = processorSeconds / audioSeconds;
    state.counters["overhead_pct"] = 100.0 * (processorSeconds - chainSeconds) / chainSeconds;
}

BENCHMARK (BM_ProcessorOverhead)->Apply ([] (auto* b) { tavrin::bench::addRates (b, { 64, 512 }); });

} // namespace

#endif
