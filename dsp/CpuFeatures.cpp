#include "dsp/CpuFeatures.h"

namespace tavrin::cpu
{

namespace
{
struct Features
{
    bool avx2 = false, fma = false;
};

Features ask() noexcept
{
    Features f;
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init(); // may run before the constructors that set up __builtin_cpu_supports
    f.avx2 = __builtin_cpu_supports ("avx2");
    f.fma = __builtin_cpu_supports ("fma");
#endif
    return f;
}

/** Asked on first use (which may come from another file's static initialisation), and at the latest while the
    program loads, so that no audio thread ever runs the one-time initialisation. */
const Features& features() noexcept
{
    static const Features f = ask();
    return f;
}

[[maybe_unused]] const Features& askedAtLoad = features();
} // namespace

bool hasAvx2() noexcept { return features().avx2; }

bool hasAvx2Fma() noexcept { return features().avx2 && features().fma; }

} // namespace tavrin::cpu
