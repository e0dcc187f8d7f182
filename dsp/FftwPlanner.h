#pragma once

struct fftwf_plan_s;

/** The one door to FFTW's planner. The planner is not thread-safe, and a host may prepare two instances on two threads
    at once: every plan is made and destroyed here, under one lock. FFTW's own planner lock is switched on as well,
    before the first plan, so that plans other code in the host's process makes are serialised with ours. Message
    thread only (prepare and destruction), never the audio thread. */
namespace tavrin::fftwPlanner
{

/** Longest time FFTW may spend measuring candidate algorithms for one plan; past it the plan is the best found so
    far, at worst FFTW's estimate. Later plans of the same size in the process come from FFTW's wisdom at once. */
constexpr double planningSeconds = 0.5;

/** A complex transform of n points, forward (sign -1) or backward (+1), out of place, measured on this machine within
    planningSeconds. The arrays (interleaved complex, from fftwf_malloc) are overwritten while the plan is made; it
    may then run on any other pair of fftwf_malloc arrays. The input is destroyed by each run. nullptr if FFTW fails. */
fftwf_plan_s* complexPlan (int n, float* in, float* out, int sign);

/** Destroys a plan and sets it to nullptr; does nothing for nullptr. */
void destroy (fftwf_plan_s*& plan) noexcept;

} // namespace tavrin::fftwPlanner
