#include "dsp/RealTransform.h"

#include "dsp/FftwPlanner.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <new>

#include <juce_core/juce_core.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavrin
{

// A real frame x of n = 2h points is the complex frame z[m] = x[2m] + i x[2m + 1] of h points. With Z its transform,
// the even and odd samples' transforms are E = (Z[k] + conj Z[h - k]) / 2 and O = (Z[k] - conj Z[h - k]) / 2i, and
// X[k] = E + W^k O, X[h - k] = conj (E - W^k O), W = e^(-2 pi i / n). The inverse runs the same steps backwards, with
// one plan for both directions (planning is most of what prepare costs): the backward transform of Z is the forward
// transform of Z in reverse order, Z'[k] = Z[(h - k) mod h], which the joining pass writes at no cost since it makes
// the bins k and h - k together. Each
// pass takes the bins in pairs k, h - k; the vector forms do two pairs at a time with the scalar forms' operations in
// the same order, so both give the same bits.

namespace
{
/** X from Z, bins k = first .. last (each with its partner h - k). */
void splitBins (const float* __restrict z, const float* __restrict w, float* __restrict x, int half, int first, int last) noexcept
{
    for (int k = first; k <= last; ++k)
    {
        const int m = half - k;
        const float ar = z[2 * k], ai = z[2 * k + 1], br = z[2 * m], bi = -z[2 * m + 1];
        const float er = (ar + br) * 0.5f, ei = (ai + bi) * 0.5f;
        const float dr = (ar - br) * 0.5f, di = (ai - bi) * 0.5f;
        const float orr = di, oi = -dr; // O = -i D
        const float wr = w[2 * k], wi = w[2 * k + 1];
        const float tr = wr * orr - wi * oi, ti = wr * oi + wi * orr;
        x[2 * k] = er + tr;
        x[2 * k + 1] = ei + ti;
        x[2 * m] = er - tr;
        x[2 * m + 1] = -(ei - ti);
    }
}

/** Z in reverse order from X, bins k = first .. last (each with its partner h - k): Z[k] goes to h - k and back. */
void joinBins (const float* __restrict x, const float* __restrict w, float* __restrict z, int half, int first, int last) noexcept
{
    for (int k = first; k <= last; ++k)
    {
        const int m = half - k;
        const float x1r = x[2 * k], x1i = x[2 * k + 1], x2r = x[2 * m], x2i = -x[2 * m + 1];
        const float ar = x1r + x2r, ai = x1i + x2i;
        const float br = x1r - x2r, bi = x1i - x2i;
        const float wr = w[2 * k], wi = -w[2 * k + 1]; // conj W^k
        const float ur = wr * br - wi * bi, ui = wr * bi + wi * br;
        z[2 * m] = ar - ui; // Z[k] = A + iU
        z[2 * m + 1] = ai + ur;
        z[2 * k] = ar + ui; // Z[h - k] = conj (A - iU), written last as the middle bin (k = h - k) takes it
        z[2 * k + 1] = -(ai - ur);
    }
}

#if defined(__SSE2__)
inline __m128 swapPairs (__m128 v) noexcept { return _mm_shuffle_ps (v, v, _MM_SHUFFLE (2, 3, 0, 1)); }
inline __m128 reversePairs (__m128 v) noexcept { return _mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 0, 3, 2)); }
inline __m128 realParts (__m128 v) noexcept { return _mm_shuffle_ps (v, v, _MM_SHUFFLE (2, 2, 0, 0)); }
inline __m128 imaginaryParts (__m128 v) noexcept { return _mm_shuffle_ps (v, v, _MM_SHUFFLE (3, 3, 1, 1)); }
#endif

void split (const float* __restrict z, const float* __restrict w, float* __restrict x, int half) noexcept
{
    const float z0r = z[0], z0i = z[1];
    x[0] = z0r + z0i;
    x[1] = 0.0f;
    x[2 * half] = z0r - z0i;
    x[2 * half + 1] = 0.0f;
    const int last = half / 2;
    int k = 1;
#if defined(__SSE2__)
    const __m128 conjugate = _mm_set_ps (-0.0f, 0.0f, -0.0f, 0.0f), negateReal = _mm_set_ps (0.0f, -0.0f, 0.0f, -0.0f);
    const __m128 halfOf = _mm_set1_ps (0.5f);
    for (; k + 1 <= last; k += 2)
    {
        const int m = half - k - 1; // the partners of k and k + 1 are m + 1 and m
        const __m128 a = _mm_loadu_ps (z + 2 * k);
        const __m128 b = _mm_xor_ps (reversePairs (_mm_loadu_ps (z + 2 * m)), conjugate);
        const __m128 e = _mm_mul_ps (_mm_add_ps (a, b), halfOf);
        const __m128 d = _mm_mul_ps (_mm_sub_ps (a, b), halfOf);
        const __m128 o = _mm_xor_ps (swapPairs (d), conjugate); // -i D
        const __m128 tw = _mm_loadu_ps (w + 2 * k);
        const __m128 t = _mm_add_ps (_mm_mul_ps (realParts (tw), o), _mm_xor_ps (_mm_mul_ps (imaginaryParts (tw), swapPairs (o)), negateReal));
        _mm_storeu_ps (x + 2 * k, _mm_add_ps (e, t));
        _mm_storeu_ps (x + 2 * m, reversePairs (_mm_xor_ps (_mm_sub_ps (e, t), conjugate)));
    }
#endif
    splitBins (z, w, x, half, k, last);
}

void join (const float* __restrict x, const float* __restrict w, float* __restrict z, int half) noexcept
{
    const float x0 = x[0], xh = x[2 * half];
    z[0] = x0 + xh;
    z[1] = x0 - xh;
    const int last = half / 2;
    int k = 1;
#if defined(__SSE2__)
    const __m128 conjugate = _mm_set_ps (-0.0f, 0.0f, -0.0f, 0.0f), negateReal = _mm_set_ps (0.0f, -0.0f, 0.0f, -0.0f);
    for (; k + 1 <= last; k += 2)
    {
        const int m = half - k - 1;
        const __m128 x1 = _mm_loadu_ps (x + 2 * k);
        const __m128 x2 = _mm_xor_ps (reversePairs (_mm_loadu_ps (x + 2 * m)), conjugate);
        const __m128 a = _mm_add_ps (x1, x2), b = _mm_sub_ps (x1, x2);
        const __m128 tw = _mm_xor_ps (_mm_loadu_ps (w + 2 * k), conjugate);
        const __m128 u = _mm_add_ps (_mm_mul_ps (realParts (tw), b), _mm_xor_ps (_mm_mul_ps (imaginaryParts (tw), swapPairs (b)), negateReal));
        const __m128 iu = _mm_xor_ps (swapPairs (u), negateReal); // (-ui, ur)
        // Z[k], Z[k + 1] go to h - k, h - k - 1 (m + 1, m); their partners Z[m + 1], Z[m] to k, k + 1, written last.
        _mm_storeu_ps (z + 2 * m, reversePairs (_mm_add_ps (a, iu)));
        _mm_storeu_ps (z + 2 * k, _mm_xor_ps (_mm_sub_ps (a, iu), conjugate));
    }
#endif
    joinBins (x, w, z, half, k, last);
}
} // namespace

RealTransform::~RealTransform() { freePlans(); }

void RealTransform::freePlans() noexcept
{
    fftwPlanner::destroy (plan);
}

void RealTransform::prepare (int length)
{
    freePlans();
    half = std::max (2, length / 2);
    const int n = 2 * half;

    twiddles = allocateFftw<float> (2 * (half / 2 + 1));
    for (int k = 0; k <= half / 2; ++k)
    {
        const double angle = -juce::MathConstants<double>::twoPi * k / n;
        twiddles[2 * k] = static_cast<float> (std::cos (angle));
        twiddles[2 * k + 1] = static_cast<float> (std::sin (angle));
    }
    scratch = allocateFftw<float> (2 * half);

    // Planned on arrays of the same alignment as the ones the transforms will run on; measuring overwrites them.
    auto frame = allocateFftw<float> (2 * half);
    plan = fftwPlanner::complexPlan (half, frame.get(), scratch.get(), FFTW_FORWARD);
    if (plan == nullptr)
        throw std::bad_alloc(); // FFTW fails only when it cannot allocate
    std::fill (scratch.get(), scratch.get() + 2 * half, 0.0f);
}

void RealTransform::forward (float* time, float* spectrum) noexcept
{
    fftwf_execute_dft (plan, reinterpret_cast<fftwf_complex*> (time), reinterpret_cast<fftwf_complex*> (scratch.get()));
    split (scratch.get(), twiddles.get(), spectrum, half);
}

void RealTransform::inverse (const float* spectrum, float* time) noexcept
{
    join (spectrum, twiddles.get(), scratch.get(), half);
    fftwf_execute_dft (plan, reinterpret_cast<fftwf_complex*> (scratch.get()), reinterpret_cast<fftwf_complex*> (time));
}

} // namespace tavrin
