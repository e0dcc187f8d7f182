#pragma once

#include <memory>

namespace tavrin
{

/** Releases memory from fftwf_malloc. */
struct FftwFree
{
    void operator() (void* p) const noexcept;
};

/** An array in fftwf_malloc storage: aligned for FFTW's vector code, so that one plan runs on any such array. */
template <typename T>
using FftwArray = std::unique_ptr<T[], FftwFree>;

/** Zeroed storage for count values (at least one); throws std::bad_alloc when there is none. */
template <typename T>
FftwArray<T> allocateFftw (int count);

} // namespace tavrin
