#if TAVRIN_HAS_PROCESSOR

#include "BenchSupport.h"

#include "processor/SpectrumAnalyzer.h"

#include <memory>

namespace
{
// The audio thread's share of the display analysis: one host block queued. The read side is
// released after each push (two atomic index updates, no copying) so the queue never fills.
void BM_PushToAnalyzer (benchmark::State& state)
{
    const auto block = static_cast<int> (state.range (1));
    const auto input = tavrin::bench::makeVoiceLikeSignal (static_cast<double> (state.range (0)), block);
    auto analyzer = std::make_unique<tavrin::SpectrumAnalyzer>();
    double processed = 0.0;

    for (auto _ : state)
    {
        analyzer->pushToAnalyzer (input);
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        analyzer->analyzerFifo.prepareToRead (block, start1, size1, start2, size2);
        analyzer->analyzerFifo.finishedRead (size1 + size2);
        processed += block;
    }
    tavrin::bench::reportAudioRate (state, static_cast<double> (state.range (0)), processed);
}

BENCHMARK (BM_PushToAnalyzer)->Apply ([] (auto* b) { tavrin::bench::addRates (b, { 64, 512 }); });

// One editor tick: 1/30 s of new audio drained, two 2048-point transforms and the 56 bands.
void BM_GetSpectrumPerTick (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    const auto perTick = static_cast<int> (rate / 30.0);
    const auto input = tavrin::bench::makeVoiceLikeSignal (rate, perTick);
    auto analyzer = std::make_unique<tavrin::SpectrumAnalyzer>();
    analyzer->analyzerSampleRate.store (rate);
    tavrin::SpectrumBands bands {};

    for (auto _ : state)
    {
        state.PauseTiming();
        analyzer->pushToAnalyzer (input);
        state.ResumeTiming();
        analyzer->getSpectrum (bands);
        benchmark::DoNotOptimize (bands.data());
    }
}

BENCHMARK (BM_GetSpectrumPerTick)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMicrosecond);
} // namespace

#endif
