#pragma once

#include <algorithm>
#include <cmath>

#include <juce_core/juce_core.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

/** The pitch shifter's numerical helpers: phase wrapping, a fast arctangent (scalar, four-lane SSE and eight-lane AVX2
    forms with the same operations, so they agree bit for bit), the sine and cosine series of the phase propagation, and the choice
    of transform length. */
namespace tavrin::shifterMaths
{

/** Wraps a phase to -pi..pi (to within rounding at the ends). */
inline double wrapPhase (double x) noexcept
{
    // Adding and removing 1.5 x 2^52 rounds to the nearest integer in the default rounding mode, without a branch.
    constexpr double roundingConstant = 6755399441055744.0;
    const double turns = x * (1.0 / juce::MathConstants<double>::twoPi);
    return x - juce::MathConstants<double>::twoPi * ((turns + roundingConstant) - roundingConstant);
}

// atan2 from a polynomial approximation of atan on 0..1 (Abramowitz and Stegun 4.4.47, error below 2e-8 rad before
// single-precision rounding), branch-free.
constexpr float atanCoefficients[8] = { -0.0040540580f, 0.0218612288f, -0.0559098861f, 0.0964200441f,
                                        -0.1390853351f, 0.1994653599f, -0.3332985605f, 0.9999993329f };

/** atan2 (y, x) to within 4e-7 rad; 0 for the origin. */
inline float fastAtan2 (float y, float x) noexcept
{
    const float ax = std::abs (x), ay = std::abs (y);
    const float t = std::min (ax, ay) / std::max (std::max (ax, ay), 1.0e-37f);
    const float s = t * t;
    float a = atanCoefficients[0];
    for (int i = 1; i < 8; ++i)
        a = a * s + atanCoefficients[i];
    a *= t;
    a = ay > ax ? juce::MathConstants<float>::halfPi - a : a;
    a = x < 0.0f ? juce::MathConstants<float>::pi - a : a;
    return y < 0.0f ? -a : a;
}

#if defined(__SSE2__)
/** Four lanes of fastAtan2, with its operations in its order. */
inline __m128 fastAtan2 (__m128 y, __m128 x) noexcept
{
    const __m128 signBit = _mm_set1_ps (-0.0f);
    const __m128 ax = _mm_andnot_ps (signBit, x), ay = _mm_andnot_ps (signBit, y);
    const __m128 t = _mm_div_ps (_mm_min_ps (ax, ay), _mm_max_ps (_mm_max_ps (ax, ay), _mm_set1_ps (1.0e-37f)));
    const __m128 s = _mm_mul_ps (t, t);
    __m128 a = _mm_set1_ps (atanCoefficients[0]);
    for (int i = 1; i < 8; ++i)
        a = _mm_add_ps (_mm_mul_ps (a, s), _mm_set1_ps (atanCoefficients[i]));
    a = _mm_mul_ps (a, t);
    const __m128 swapped = _mm_cmpgt_ps (ay, ax);
    a = _mm_or_ps (_mm_and_ps (swapped, _mm_sub_ps (_mm_set1_ps (juce::MathConstants<float>::halfPi), a)), _mm_andnot_ps (swapped, a));
    const __m128 negativeX = _mm_cmplt_ps (x, _mm_setzero_ps());
    a = _mm_or_ps (_mm_and_ps (negativeX, _mm_sub_ps (_mm_set1_ps (juce::MathConstants<float>::pi), a)), _mm_andnot_ps (negativeX, a));
    const __m128 negativeY = _mm_and_ps (_mm_cmplt_ps (y, _mm_setzero_ps()), signBit);
    return _mm_xor_ps (a, negativeY);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
/** Eight lanes of fastAtan2 (AVX2 without fused multiply-adds), with its operations in its order: the same bits. */
__attribute__ ((target ("avx2"))) inline __m256 fastAtan2 (__m256 y, __m256 x) noexcept
{
    const __m256 signBit = _mm256_set1_ps (-0.0f);
    const __m256 ax = _mm256_andnot_ps (signBit, x), ay = _mm256_andnot_ps (signBit, y);
    const __m256 t = _mm256_div_ps (_mm256_min_ps (ax, ay), _mm256_max_ps (_mm256_max_ps (ax, ay), _mm256_set1_ps (1.0e-37f)));
    const __m256 s = _mm256_mul_ps (t, t);
    __m256 a = _mm256_set1_ps (atanCoefficients[0]);
    for (int i = 1; i < 8; ++i)
        a = _mm256_add_ps (_mm256_mul_ps (a, s), _mm256_set1_ps (atanCoefficients[i]));
    a = _mm256_mul_ps (a, t);
    a = _mm256_blendv_ps (a, _mm256_sub_ps (_mm256_set1_ps (juce::MathConstants<float>::halfPi), a), _mm256_cmp_ps (ay, ax, _CMP_GT_OQ));
    a = _mm256_blendv_ps (a, _mm256_sub_ps (_mm256_set1_ps (juce::MathConstants<float>::pi), a), _mm256_cmp_ps (x, _mm256_setzero_ps(), _CMP_LT_OQ));
    const __m256 negativeY = _mm256_and_ps (_mm256_cmp_ps (y, _mm256_setzero_ps(), _CMP_LT_OQ), signBit);
    return _mm256_xor_ps (a, negativeY);
}
#endif

/** sin x on -pi..pi from its Taylor series to x^15 (error about 1e-6 at the ends); written to vectorise in a loop. */
inline float sineSeries (float x) noexcept
{
    const float x2 = x * x;
    return x * (1.0f + x2 * (-1.6666667e-1f + x2 * (8.3333333e-3f + x2 * (-1.9841270e-4f + x2 * (2.7557319e-6f
           + x2 * (-2.5052108e-8f + x2 * (1.6059044e-10f + x2 * -7.6471637e-13f)))))));
}

/** cos x on -pi..pi from its Taylor series to x^16 (error about 1e-6 at the ends). */
inline float cosineSeries (float x) noexcept
{
    const float x2 = x * x;
    return 1.0f + x2 * (-0.5f + x2 * (4.1666667e-2f + x2 * (-1.3888889e-3f + x2 * (2.4801587e-5f
           + x2 * (-2.7557319e-7f + x2 * (2.0876757e-9f + x2 * (-1.1470746e-11f + x2 * 4.7794773e-14f)))))));
}

/** Smallest even length of at least n with no prime factor above 7. FFTW's codelets cover these radices; for
    larger primes it falls back to algorithms that allocate while they run. */
inline int transformLengthFor (int n) noexcept
{
    for (int m = std::max (2, n + (n % 2));; m += 2)
    {
        int r = m;
        for (int p : { 2, 3, 5, 7 })
            while (r % p == 0)
                r /= p;
        if (r == 1)
            return m;
    }
}

} // namespace tavrin::shifterMaths
