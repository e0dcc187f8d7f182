/*
 * Allocates zero-filled arrays with fftwf_malloc, owned by a smart pointer that frees them through
 * fftwf_free.
 */
#include "dsp/FftwArray.h"

#include <fftw3.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace tavrin
{

void FftwFree::operator() (void* p) const noexcept { fftwf_free (p); }

template <typename T>
FftwArray<T> allocateFftw (int count)
{
    // Zero and negative counts become 1 before the cast to size_t, where -1 would turn huge.
    const int n = std::max (1, count);
    auto* p = static_cast<T*> (fftwf_malloc (sizeof (T) * static_cast<size_t> (n)));
    if (p == nullptr)
        throw std::bad_alloc();
    std::fill (p, p + n, T {});
    return FftwArray<T> (p);
}

template FftwArray<float> allocateFftw<float> (int);
template FftwArray<double> allocateFftw<double> (int);
template FftwArray<int32_t> allocateFftw<int32_t> (int);

} // namespace tavrin
