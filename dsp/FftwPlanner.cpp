#include "dsp/FftwPlanner.h"

#include <fftw3.h>

#include <mutex>

namespace tavrin::fftwPlanner
{

namespace
{
std::mutex& plannerLock()
{
    static std::mutex m;
    return m;
}

/** Switches on FFTW's own planner lock once, before the first plan; called under plannerLock. */
void makeFftwPlannerThreadSafe()
{
    static const bool done = [] {
        fftwf_make_planner_thread_safe();
        return true;
    }();
    (void) done;
}
} // namespace

fftwf_plan_s* complexPlan (int n, float* in, float* out, int sign)
{
    std::lock_guard<std::mutex> lock (plannerLock());
    makeFftwPlannerThreadSafe();
    // The limit is global to FFTW: set for this plan only, then back to FFTW's default (none) for anyone else.
    fftwf_set_timelimit (planningSeconds);
    fftwf_plan plan = fftwf_plan_dft_1d (n, reinterpret_cast<fftwf_complex*> (in), reinterpret_cast<fftwf_complex*> (out), sign,
                                         FFTW_MEASURE | FFTW_DESTROY_INPUT);
    fftwf_set_timelimit (FFTW_NO_TIMELIMIT);
    return plan;
}

void destroy (fftwf_plan_s*& plan) noexcept
{
    if (plan == nullptr)
        return;
    std::lock_guard<std::mutex> lock (plannerLock());
    fftwf_destroy_plan (plan);
    plan = nullptr;
}

} // namespace tavrin::fftwPlanner
