#pragma once

/** What this processor runs beyond the baseline the code is compiled for (x86-64 with SSE2), asked once. The hot
    loops that have AVX2 forms choose them with these; elsewhere the answers are false. */
namespace tavrin::cpu
{

/** AVX2. */
bool hasAvx2() noexcept;

/** AVX2 with fused multiply-adds. */
bool hasAvx2Fma() noexcept;

} // namespace tavrin::cpu
