#if TAVRIN_HAS_PROCESSOR

#include "BenchSupport.h"

#include "processor/PluginProcessor.h"

#include <chrono>
#include <vector>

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

/** How a track feeds the plug-in in the whole-plug-in cases. */
enum class Track
{
    monoLayout,         ///< mono bus in and out: one channel
    identicalChannels,  ///< stereo bus carrying a mono vocal: both channels bit-identical
    differentChannels,  ///< stereo bus, the right channel at 0.9 of the left
};

/** HARMONY in the "harmony on" cases; any value above 0 switches the voice on. */
constexpr float harmonyOnValue = 0.3f;

/** Prepares a new processor for the track's layout: default parameters, HARMONY as given.
    False if the processor refused the layout. */
bool prepareForTrack (tavrin::TavrinPlessaAudioProcessor& processor, Track track, float harmony, double rate, int block)
{
    if (track == Track::monoLayout)
    {
        juce::AudioProcessor::BusesLayout mono;
        mono.inputBuses.add (juce::AudioChannelSet::mono());
        mono.outputBuses.add (juce::AudioChannelSet::mono());
        if (! processor.setBusesLayout (mono))
            return false;
    }
    processor.parameterTree.getRawParameterValue ("HARMONY")->store (harmony);
    processor.prepareToPlay (rate, block);
    return true;
}

// The whole plug-in as a host runs it on a vocal track: default parameters, one host block per
// iteration on the voice-like signal, laid out as the track gives it. Reports the real-time
// factor, the share of one core and the time of single calls against the block's budget.
void BM_Plugin (benchmark::State& state, Track track, float harmony)
{
    const auto rate = static_cast<double> (state.range (0));
    const auto block = static_cast<int> (state.range (1));
    auto input = tavrin::bench::makeVoiceLikeSignal (rate, static_cast<int> (rate));
    if (track != Track::differentChannels)
        input = tavrin::bench::firstChannelOf (input);

    juce::ScopedJuceInitialiser_GUI juce;
    tavrin::TavrinPlessaAudioProcessor processor;
    if (! prepareForTrack (processor, track, harmony, rate, block))
    {
        state.SkipWithError ("layout refused");
        return;
    }

    juce::AudioBuffer<float> buffer (track == Track::monoLayout ? 1 : 2, block);
    juce::MidiBuffer midi;
    tavrin::bench::LoopedInput looped (std::move (input));
    std::vector<double> callMicros;
    callMicros.reserve (1 << 20);
    juce::ScopedNoDenormals noDenormals;
    double processed = 0.0;
    const double cpuStart = tavrin::bench::threadCpuSeconds();
    for (auto _ : state)
    {
        looped.fill (buffer);
        const auto start = std::chrono::steady_clock::now();
        processor.processBlock (buffer, midi);
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        if (callMicros.size() < callMicros.capacity())
            callMicros.push_back (std::chrono::duration<double, std::micro> (end - start).count());
        processed += block;
    }
    tavrin::bench::reportRealTimeShare (state, rate, processed, tavrin::bench::threadCpuSeconds() - cpuStart);
    tavrin::bench::reportCallTimes (state, std::move (callMicros), 1.0e6 * block / rate);
}

void addPluginCases (benchmark::internal::Benchmark* b) { tavrin::bench::addRates (b, { 64, 512 }); }

BENCHMARK_CAPTURE (BM_Plugin, mono_layout, Track::monoLayout, 0.0f)->Apply (addPluginCases);
BENCHMARK_CAPTURE (BM_Plugin, identical_channels, Track::identicalChannels, 0.0f)->Apply (addPluginCases);
BENCHMARK_CAPTURE (BM_Plugin, stereo_harmony_off, Track::differentChannels, 0.0f)->Apply (addPluginCases);
BENCHMARK_CAPTURE (BM_Plugin, stereo_harmony_on, Track::differentChannels, harmonyOnValue)->Apply (addPluginCases);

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

        const double t0 = tavrin::bench::threadCpuSeconds();
        chain.setParameters (0.52f, 0.46f, 0.58f, 0.75f, 0.65f, 0.3f, 1.0f, 1);
        chain.process (chainBuffer);
        const double t1 = tavrin::bench::threadCpuSeconds();
        processor.processBlock (processorBuffer, midi);
        const double t2 = tavrin::bench::threadCpuSeconds();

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
