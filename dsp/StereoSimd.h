#pragma once

#include "dsp/Biquad.h"

#include <array>
#include <cstddef>
#include <utility>

#if defined(__x86_64__) && ! defined(__clang__)
 #include <immintrin.h>
#endif

// Building blocks for running the chain's two channels side by side in one register.

// Four-lane double vectors pass only between functions that are always inlined, so no call ever
// hands one over in a register: GCC's note that doing so without AVX changes the ABI does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace tavrin
{

// GCC's vector types: lane-by-lane arithmetic in one register where the instruction set has one
// that wide, in two narrower ones where not (a Double4 is one AVX register, or two SSE2 registers
// in the baseline build). Vector types alias their element type.
using Float2 = float __attribute__ ((vector_size (8)));
using Float4 = float __attribute__ ((vector_size (16)));
using Double2 = double __attribute__ ((vector_size (16)));
using Double4 = double __attribute__ ((vector_size (32)));

/** The float, double and lane-mask vectors of one lane count. */
template <int lanes>
struct Lanes;

template <>
struct Lanes<2>
{
    using Float = Float2;
    using Double = Double2;
    using Mask = long long __attribute__ ((vector_size (16))); ///< all bits set on a chosen lane
};

template <>
struct Lanes<4>
{
    using Float = Float4;
    using Double = Double4;
    using Mask = long long __attribute__ ((vector_size (32)));
};

/** Float to double, lane by lane: the portable form. GCC builds four lanes as two halves even
    for AVX; clang builds them as one instruction where it inlines them into AVX code. */
struct PortableWidening
{
    template <typename Float>
    [[gnu::always_inline]] static auto widen (Float x) noexcept
    {
        return __builtin_convertvector (x, typename Lanes<static_cast<int> (sizeof (Float) / sizeof (float))>::Double);
    }
};

#if defined(__x86_64__) && ! defined(__clang__)
/** The same as one AVX instruction under GCC, for code that is only ever inlined into functions
    built for AVX (elsewhere GCC refuses the instruction at compile time). */
struct AvxWidening
{
    [[gnu::always_inline]] static Double2 widen (Float2 x) noexcept { return PortableWidening::widen (x); }
    [[gnu::always_inline]] static Double4 widen (Float4 x) noexcept { return __builtin_ia32_cvtps2pd256 (x); }
};
#else
using AvxWidening = PortableWidening;
#endif

/** Mean power of a stereo pair, (L^2 + R^2) / 2. */
[[gnu::always_inline]] inline float meanPower (Float2 x) noexcept { return (x[1] * x[1] + x[0] * x[0]) * 0.5f; }

/** Mean powers of two stereo pairs side by side, (L^2 + R^2) / 2 of lanes 0 and 1 and of lanes 2 and 3. */
[[gnu::always_inline]] inline Float2 meanPowers (Float4 x) noexcept
{
    const Float4 squares = x * x;
    return Float2 { squares[0] + squares[1], squares[2] + squares[3] } * 0.5f;
}

/** Biquad::process on several filters side by side (one role on both channels, or two roles on
    both), loaded from the filters when made; their states go back when it goes. The update is
    regrouped, z1 = (b1 x + z2) - a1 y, so that each output waits for the one before through one
    product and two sums (z1 = b1 x - a1 y + z2 takes three sums), and a build with fused
    multiply-adds fuses each product into its sum: each lane comes within a few units in the last
    place of Biquad::process rather than equal to it, and still rounds its output to float, so a
    series rounds between stages. */
template <int lanes, typename Widening = PortableWidening>
class BiquadLanes
{
public:
    using Float = typename Lanes<lanes>::Float;
    using Double = typename Lanes<lanes>::Double;
    using Mask = typename Lanes<lanes>::Mask;

    explicit BiquadLanes (const std::array<Biquad*, lanes>& filtersToRun) noexcept
        : filters (filtersToRun), b0 (gather (&Biquad::b0)), b1 (gather (&Biquad::b1)), b2 (gather (&Biquad::b2)),
          a1 (gather (&Biquad::a1)), a2 (gather (&Biquad::a2)), z1 (gather (&Biquad::z1)), z2 (gather (&Biquad::z2))
    {
    }

    ~BiquadLanes()
    {
        for (int k = 0; k < lanes; ++k)
        {
            filters[static_cast<size_t> (k)]->z1 = z1[k];
            filters[static_cast<size_t> (k)]->z2 = z2[k];
        }
    }

    BiquadLanes (const BiquadLanes&) = delete;
    BiquadLanes& operator= (const BiquadLanes&) = delete;

    /** One sample on every lane. */
    [[gnu::always_inline]] Float process (Float input) noexcept
    {
        const Double x = Widening::widen (input);
        const Double y = b0 * x + z1;
        z1 = (b1 * x + z2) - a1 * y;
        z2 = b2 * x - a2 * y;
        return __builtin_convertvector (y, Float);
    }

    /** One sample on the lanes whose mask is set; the other lanes keep their state. */
    [[gnu::always_inline]] Float processWhere (Float input, const Mask& busy) noexcept
    {
        const Double oldZ1 = z1, oldZ2 = z2;
        const Float y = process (input);
        z1 = busy ? z1 : oldZ1;
        z2 = busy ? z2 : oldZ2;
        return y;
    }

private:
    /** One field of every filter, lane by lane. */
    Double gather (double Biquad::*field) const noexcept { return gather (field, std::make_index_sequence<lanes>()); }

    template <size_t... k>
    Double gather (double Biquad::*field, std::index_sequence<k...>) const noexcept
    {
        return Double { (filters[k]->*field)... };
    }

    std::array<Biquad*, lanes> filters;
    Double b0, b1, b2, a1, a2, z1, z2;
};

/** One filter role on both channels. */
class StereoBiquad : public BiquadLanes<2>
{
public:
    StereoBiquad (Biquad& left, Biquad& right) noexcept : BiquadLanes<2> ({ &left, &right }) {}
};

/** Filters in series on both channels, two stages to a vector, run skewed in time: in step i
    stage k works on sample i - k, taking what stage k - 1 gave in the step before, so the stages
    of one step do not wait for each other and overlap (run sample by sample, each would wait for
    the one before it). Every stage still sees its samples in order, rounded to float between
    stages. Loaded from the stage's filters when made; their states go back when it goes. */
template <size_t count, typename Widening = PortableWidening>
class StereoCascade
{
    static_assert (count >= 2 && count % 2 == 0, "stages run two to a vector");

public:
    using Roles = std::array<std::pair<Biquad*, Biquad*>, count>; ///< (left, right) of each stage in order

    /** Steps from a sample's first stage to its last. */
    static constexpr int depth = static_cast<int> (count) - 1;

    explicit StereoCascade (const Roles& roles) noexcept : pairs (load (roles, std::make_index_sequence<count / 2>())) {}

    /** Step i of a run over n samples, the steps taken in order from 0 to n + depth - 1: the first
        stage takes input (i) while i < n, and emit (sample, value) receives the last stage's
        output for sample i - depth once that is 0 or more. */
    template <typename Input, typename Emit>
    [[gnu::always_inline]] void step (int i, int n, Input&& input, Emit&& emit) noexcept
    {
        if (i >= depth && i < n)
            stepEvery (i, input, emit, std::make_index_sequence<count / 2>());
        else
            stepSome (i, n, input, emit, std::make_index_sequence<count / 2>());
    }

    /** Step i where every stage has a sample, depth <= i < n: step's work without its tests. */
    template <typename Input, typename Emit>
    [[gnu::always_inline]] void stepBusy (int i, Input&& input, Emit&& emit) noexcept
    {
        stepEvery (i, input, emit, std::make_index_sequence<count / 2>());
    }

    /** A whole run over in[0..n), handing every output to emit (sample, value) in order. */
    template <typename Emit>
    void process (const Float2* in, int n, Emit&& emit) noexcept
    {
        const auto input = [in] (int j) { return in[j]; };
        for (int i = 0; i < n + depth; ++i)
            step (i, n, input, emit);
    }

private:
    static constexpr size_t numPairs = count / 2;
    using Pair = BiquadLanes<4, Widening>;
    using Mask = typename Pair::Mask;

    template <size_t... p>
    static std::array<Pair, numPairs> load (const Roles& r, std::index_sequence<p...>) noexcept
    {
        return { Pair ({ r[2 * p].first, r[2 * p].second, r[2 * p + 1].first, r[2 * p + 1].second })... };
    }

    /** Pair p's input: stage 2p takes the last output of stage 2p - 1 (the pair before's upper
        half) or, for p = 0, the new sample x; stage 2p + 1 the last output of stage 2p (its own lower half). */
    template <size_t p>
    [[gnu::always_inline]] Float4 pairInput (Float2 x) const noexcept
    {
        if constexpr (p == 0)
            return __builtin_shufflevector (Float4 { x[0], x[1], 0.0f, 0.0f }, outputs[0], 0, 1, 4, 5);
        else
            return __builtin_shufflevector (outputs[p - 1], outputs[p], 2, 3, 4, 5);
    }

    template <typename Emit>
    [[gnu::always_inline]] void emitLast (int i, Emit& emit) const noexcept
    {
        const Float4 last = outputs[numPairs - 1];
        emit (i - depth, Float2 { last[2], last[3] });
    }

    /** Pairs last first, so that each reads the step before's outputs. */
    template <typename Input, typename Emit, size_t... p>
    [[gnu::always_inline]] void stepEvery (int i, Input& input, Emit& emit, std::index_sequence<p...>) noexcept
    {
        const Float2 x = input (i);
        ((outputs[numPairs - 1 - p] = pairs[numPairs - 1 - p].process (pairInput<numPairs - 1 - p> (x))), ...);
        emitLast (i, emit);
    }

    /** Filling or draining: a stage whose sample lies outside 0..n - 1 keeps its state. */
    template <typename Input, typename Emit, size_t... p>
    [[gnu::always_inline]] void stepSome (int i, int n, Input& input, Emit& emit, std::index_sequence<p...>) noexcept
    {
        const Float2 x = i < n ? input (i) : Float2 {};
        const auto busy = [i, n] (int stage) { return i - stage >= 0 && i - stage < n ? -1LL : 0LL; };
        const auto run = [&] (auto pairIndex) {
            constexpr size_t q = decltype (pairIndex)::value;
            const long long low = busy (static_cast<int> (2 * q)), high = busy (static_cast<int> (2 * q + 1));
            if ((low | high) != 0)
                outputs[q] = pairs[q].processWhere (pairInput<q> (x), Mask { low, low, high, high });
        };
        (run (std::integral_constant<size_t, numPairs - 1 - p>()), ...);
        if (i - depth >= 0 && i - depth < n)
            emitLast (i, emit);
    }

    std::array<Pair, numPairs> pairs;
    Float4 outputs[numPairs] {}; ///< each pair's last outputs: (lower stage L, R, upper stage L, R)
};

} // namespace tavrin

#pragma GCC diagnostic pop
