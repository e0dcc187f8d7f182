#pragma once

namespace tavrin::vectormath
{

/** Elementary functions over short arrays, computed in vector form by glibc's vector maths
    library (libmvec), each within 4 units in the last place of its std:: counterpart. The AVX2
    forms run where the processor has AVX2 and the SSE forms elsewhere; the choice is made once
    when the library is loaded, from the processor alone, so every run on one machine gives the
    same bits. Input and output may be the same array; n may be any count from 0. Real-time safe. */

/** y[i] = log10 (x[i]). */
void log10 (const float* x, float* y, int n) noexcept;

/** y[i] = log10 (x[i]). */
void log10 (const double* x, double* y, int n) noexcept;

/** y[i] = 10^x[i]. */
void exp10 (const float* x, float* y, int n) noexcept;

/** y[i] = 10^x[i]. */
void exp10 (const double* x, double* y, int n) noexcept;

/** y[i] = tanh (x[i]). */
void tanh (const float* x, float* y, int n) noexcept;

/** True when the AVX2 forms were chosen. */
bool usesAvx2() noexcept;

/** One instruction-set form of every function above, for tests that hold each form to its bounds. */
struct Functions
{
    void (*log10f) (const float*, float*, int) noexcept;
    void (*log10d) (const double*, double*, int) noexcept;
    void (*exp10f) (const float*, float*, int) noexcept;
    void (*exp10d) (const double*, double*, int) noexcept;
    void (*tanhf) (const float*, float*, int) noexcept;
};

/** The SSE form (every x86-64 processor), and the AVX2 form where this processor has AVX2
    (nullptr otherwise); elsewhere both are the scalar std:: functions. */
const Functions* sseFunctions() noexcept;
const Functions* avx2Functions() noexcept;

} // namespace tavrin::vectormath
