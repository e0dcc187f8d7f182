#include "processor/PluginProcessor.h"

#include <fftw3.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

// The signal path's calls into FFTW's planner arrive here (the linker's --wrap) and go on to FFTW. Each call counts
// the threads inside the planner while it is there, and stays a moment, so that calls made without the lock would
// overlap and show it.
extern "C"
{
fftwf_plan __real_fftwf_plan_dft_1d (int, fftwf_complex*, fftwf_complex*, int, unsigned);
fftwf_plan __real_fftwf_plan_dft_r2c_1d (int, float*, fftwf_complex*, unsigned);
fftwf_plan __real_fftwf_plan_dft_c2r_1d (int, fftwf_complex*, float*, unsigned);
void __real_fftwf_destroy_plan (fftwf_plan);
void __real_fftwf_set_timelimit (double);
void __real_fftwf_make_planner_thread_safe (void);
}

namespace
{
std::atomic<int> inside { 0 }, mostInside { 0 }, plansMade { 0 }, plansDestroyed { 0 }, threadSafeCalls { 0 };
std::atomic<bool> plannedBeforeThreadSafe { false };

/** Counts a thread inside the planner for the lifetime of the object. */
struct InsidePlanner
{
    InsidePlanner()
    {
        const int now = ++inside;
        int seen = mostInside.load();
        while (now > seen && ! mostInside.compare_exchange_weak (seen, now))
        {
        }
        std::this_thread::sleep_for (std::chrono::microseconds (20));
    }
    ~InsidePlanner() { --inside; }
};

void countPlan (fftwf_plan plan)
{
    if (plan != nullptr)
        ++plansMade;
    if (threadSafeCalls.load() == 0)
        plannedBeforeThreadSafe = true;
}
} // namespace

extern "C"
{
fftwf_plan __wrap_fftwf_plan_dft_1d (int n, fftwf_complex* in, fftwf_complex* out, int sign, unsigned flags)
{
    const InsidePlanner counted;
    const auto plan = __real_fftwf_plan_dft_1d (n, in, out, sign, flags);
    countPlan (plan);
    return plan;
}

fftwf_plan __wrap_fftwf_plan_dft_r2c_1d (int n, float* in, fftwf_complex* out, unsigned flags)
{
    const InsidePlanner counted;
    const auto plan = __real_fftwf_plan_dft_r2c_1d (n, in, out, flags);
    countPlan (plan);
    return plan;
}

fftwf_plan __wrap_fftwf_plan_dft_c2r_1d (int n, fftwf_complex* in, float* out, unsigned flags)
{
    const InsidePlanner counted;
    const auto plan = __real_fftwf_plan_dft_c2r_1d (n, in, out, flags);
    countPlan (plan);
    return plan;
}

void __wrap_fftwf_destroy_plan (fftwf_plan plan)
{
    const InsidePlanner counted;
    if (plan != nullptr)
        ++plansDestroyed;
    __real_fftwf_destroy_plan (plan);
}

void __wrap_fftwf_set_timelimit (double seconds)
{
    const InsidePlanner counted;
    __real_fftwf_set_timelimit (seconds);
}

void __wrap_fftwf_make_planner_thread_safe (void)
{
    const InsidePlanner counted;
    ++threadSafeCalls;
    __real_fftwf_make_planner_thread_safe();
}
}

// Eight threads make, prepare, release and destroy plug-in processors at two rates, a few hundred times in all, as
// hosts that load instances on several threads do: never are two of them inside FFTW's planner at once; FFTW's own
// planner lock is switched on once, before the first plan; and every plan made is destroyed again.
TEST (FftwPlanner, ConcurrentPreparationsPlanOneAtATime)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    constexpr int threads = 8, rounds = 40;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([t] {
            for (int round = 0; round < rounds; ++round)
            {
                auto processor = std::make_unique<tavrin::TavrinPlessaAudioProcessor>();
                processor->prepareToPlay ((t + round) % 2 == 0 ? 48000.0 : 44100.0, 512);
                if (round % 3 == 0)
                    processor->prepareToPlay (48000.0, 256); // a second preparation replaces the plans of the first
                processor->releaseResources();
            }
        });
    for (auto& w : workers)
        w.join();

    EXPECT_EQ (mostInside.load(), 1);
    EXPECT_EQ (threadSafeCalls.load(), 1);
    EXPECT_FALSE (plannedBeforeThreadSafe.load());
    EXPECT_GT (plansMade.load(), threads * rounds);
    EXPECT_EQ (plansDestroyed.load(), plansMade.load());
}
