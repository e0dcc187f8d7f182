#include "dsp/VectorMath.h"

#include "dsp/CpuFeatures.h"

#include <cmath>

#if defined(__x86_64__)
 #include <immintrin.h>

// applyVectors is always inlined into functions built for the vector width it handles; its
// stand-alone form, which would pass 256-bit values without AVX, is never emitted.
 #pragma GCC diagnostic ignored "-Wpsabi"

// libmvec's entry points, named by the x86-64 vector function ABI: b = SSE (4 floats, 2 doubles),
// d = AVX2 (8 floats, 4 doubles), N<lanes>v = one vector argument.
extern "C"
{
__m128 _ZGVbN4v_log10f (__m128) noexcept;
__m128d _ZGVbN2v_log10 (__m128d) noexcept;
__m128 _ZGVbN4v_exp10f (__m128) noexcept;
__m128d _ZGVbN2v_exp10 (__m128d) noexcept;
__m128 _ZGVbN4v_tanhf (__m128) noexcept;
__m256 _ZGVdN8v_log10f (__m256) noexcept;
__m256d _ZGVdN4v_log10 (__m256d) noexcept;
__m256 _ZGVdN8v_exp10f (__m256) noexcept;
__m256d _ZGVdN4v_exp10 (__m256d) noexcept;
__m256 _ZGVdN8v_tanhf (__m256) noexcept;
}
#endif

namespace tavrin::vectormath
{

namespace
{
#if defined(__x86_64__)
/** Runs f over whole vectors of x and over a last partial vector padded with 1 (an ordinary argument
    for every function here, so no lane takes the library's slow special-case path). */
template <typename Scalar, int lanes, typename Vector, Vector (*load) (const Scalar*), void (*store) (Scalar*, Vector),
          Vector (*f) (Vector) noexcept>
[[gnu::always_inline]] inline void applyVectors (const Scalar* x, Scalar* y, int n) noexcept
{
    int i = 0;
    for (; i + lanes <= n; i += lanes)
        store (y + i, f (load (x + i)));
    if (i < n)
    {
        Scalar tail[lanes];
        for (int k = 0; k < lanes; ++k)
            tail[k] = i + k < n ? x[i + k] : Scalar (1);
        store (tail, f (load (tail)));
        for (int k = 0; i + k < n; ++k)
            y[i + k] = tail[k];
    }
}

__m128 load4 (const float* p) { return _mm_loadu_ps (p); }
void store4 (float* p, __m128 v) { _mm_storeu_ps (p, v); }
__m128d load2 (const double* p) { return _mm_loadu_pd (p); }
void store2 (double* p, __m128d v) { _mm_storeu_pd (p, v); }

void log10Sse (const float* x, float* y, int n) noexcept { applyVectors<float, 4, __m128, load4, store4, _ZGVbN4v_log10f> (x, y, n); }
void log10Sse (const double* x, double* y, int n) noexcept { applyVectors<double, 2, __m128d, load2, store2, _ZGVbN2v_log10> (x, y, n); }
void exp10Sse (const float* x, float* y, int n) noexcept { applyVectors<float, 4, __m128, load4, store4, _ZGVbN4v_exp10f> (x, y, n); }
void exp10Sse (const double* x, double* y, int n) noexcept { applyVectors<double, 2, __m128d, load2, store2, _ZGVbN2v_exp10> (x, y, n); }
void tanhSse (const float* x, float* y, int n) noexcept { applyVectors<float, 4, __m128, load4, store4, _ZGVbN4v_tanhf> (x, y, n); }

// The 256-bit forms. applyVectors is always inlined, so everything that touches a 256-bit value
// ends up inside these AVX2 entry points and no such value crosses a function built without AVX.
 #define TAVRIN_AVX2 __attribute__ ((target ("avx2")))
TAVRIN_AVX2 inline __m256 load8 (const float* p) { return _mm256_loadu_ps (p); }
TAVRIN_AVX2 inline void store8 (float* p, __m256 v) { _mm256_storeu_ps (p, v); }
TAVRIN_AVX2 inline __m256d load4d (const double* p) { return _mm256_loadu_pd (p); }
TAVRIN_AVX2 inline void store4d (double* p, __m256d v) { _mm256_storeu_pd (p, v); }

TAVRIN_AVX2 void log10Avx2 (const float* x, float* y, int n) noexcept { applyVectors<float, 8, __m256, load8, store8, _ZGVdN8v_log10f> (x, y, n); }
TAVRIN_AVX2 void log10Avx2 (const double* x, double* y, int n) noexcept { applyVectors<double, 4, __m256d, load4d, store4d, _ZGVdN4v_log10> (x, y, n); }
TAVRIN_AVX2 void exp10Avx2 (const float* x, float* y, int n) noexcept { applyVectors<float, 8, __m256, load8, store8, _ZGVdN8v_exp10f> (x, y, n); }
TAVRIN_AVX2 void exp10Avx2 (const double* x, double* y, int n) noexcept { applyVectors<double, 4, __m256d, load4d, store4d, _ZGVdN4v_exp10> (x, y, n); }
TAVRIN_AVX2 void tanhAvx2 (const float* x, float* y, int n) noexcept { applyVectors<float, 8, __m256, load8, store8, _ZGVdN8v_tanhf> (x, y, n); }
 #undef TAVRIN_AVX2
#endif

#if defined(__x86_64__)
constexpr Functions sse { log10Sse, log10Sse, exp10Sse, exp10Sse, tanhSse };
constexpr Functions avx2 { log10Avx2, log10Avx2, exp10Avx2, exp10Avx2, tanhAvx2 };
const bool hasAvx2 = cpu::hasAvx2();
#else
constexpr Functions sse { [] (const float* x, float* y, int n) noexcept { for (int i = 0; i < n; ++i) y[i] = std::log10 (x[i]); },
                          [] (const double* x, double* y, int n) noexcept { for (int i = 0; i < n; ++i) y[i] = std::log10 (x[i]); },
                          [] (const float* x, float* y, int n) noexcept { for (int i = 0; i < n; ++i) y[i] = std::pow (10.0f, x[i]); },
                          [] (const double* x, double* y, int n) noexcept { for (int i = 0; i < n; ++i) y[i] = std::pow (10.0, x[i]); },
                          [] (const float* x, float* y, int n) noexcept { for (int i = 0; i < n; ++i) y[i] = std::tanh (x[i]); } };
constexpr Functions avx2 = sse;
const bool hasAvx2 = false;
#endif

/** The form in use, chosen while the library loads (no lock or first-call test later). */
const Functions& chosen = hasAvx2 ? avx2 : sse;
} // namespace

void log10 (const float* x, float* y, int n) noexcept { chosen.log10f (x, y, n); }
void log10 (const double* x, double* y, int n) noexcept { chosen.log10d (x, y, n); }
void exp10 (const float* x, float* y, int n) noexcept { chosen.exp10f (x, y, n); }
void exp10 (const double* x, double* y, int n) noexcept { chosen.exp10d (x, y, n); }
void tanh (const float* x, float* y, int n) noexcept { chosen.tanhf (x, y, n); }
bool usesAvx2() noexcept { return hasAvx2; }
const Functions* sseFunctions() noexcept { return &sse; }
const Functions* avx2Functions() noexcept { return hasAvx2 ? &avx2 : nullptr; }

} // namespace tavrin::vectormath
