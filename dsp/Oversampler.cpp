/*
 * Raises two channels to four times the rate and back through two stages, each doubling or halving
 * with a pair of parallel allpass chains. prepare must come first: it designs the chains, sizes
 * the buffers and finds the fractional delay that makes the total latency whole. Going up, the
 * second stage's buffer is handed to the caller; going down, the samples are read from that same
 * buffer, pass through the first stage's buffer into the output and are then delayed. Filter
 * states carry over from block to block.
 */
#include "dsp/Oversampler.h"

#include "dsp/StereoSimd.h"

#include <cmath>

namespace tavrin
{

namespace
{
using Structure = juce::dsp::FilterDesign<float>::IIRPolyphaseAllpassStructure;

/** The single high-order filter a polyphase structure amounts to, as JUCE derives it to state the latency. */
juce::dsp::IIR::Coefficients<float> equivalentFilter (const Structure& structure)
{
    using Polynomial = juce::dsp::Polynomial<float>;
    constexpr float one = 1.0f;
    // Multiplies one path's sections into a running numerator and denominator. Raw coefficients
    // leave out the denominator's leading 1 (b0, b1, a1 for first order), so it is put back here.
    const auto product = [] (const juce::ReferenceCountedArray<juce::dsp::IIR::Coefficients<float>>& path, Polynomial& numerator, Polynomial& denominator) {
        for (auto* section : path)
        {
            auto coeffs = section->getRawCoefficients();
            if (section->getFilterOrder() == 1)
            {
                numerator = numerator.getProductWith (Polynomial ({ coeffs[0], coeffs[1] }));
                denominator = denominator.getProductWith (Polynomial ({ one, coeffs[2] }));
            }
            else
            {
                numerator = numerator.getProductWith (Polynomial ({ coeffs[0], coeffs[1], coeffs[2] }));
                denominator = denominator.getProductWith (Polynomial ({ one, coeffs[3], coeffs[4] }));
            }
        }
    };
    Polynomial numerator1 ({ one }), denominator1 ({ one }), numerator2 ({ one }), denominator2 ({ one });
    product (structure.directPath, numerator1, denominator1);
    product (structure.delayedPath, numerator2, denominator2);

    // The paths are parallel, so N1/D1 + N2/D2 goes over the common denominator D1 D2. Leaving the
    // sum unhalved scales the magnitude but not the phase latencyOf reads.
    auto numerator = numerator1.getProductWith (denominator2).getSumWith (numerator2.getProductWith (denominator1));
    auto denominator = denominator1.getProductWith (denominator2);

    juce::dsp::IIR::Coefficients<float> coefficients;
    coefficients.coefficients.clear();
    const auto inversion = one / denominator[0];
    for (int i = 0; i <= numerator.getOrder(); ++i)
        coefficients.coefficients.add (numerator[i] * inversion);
    for (int i = 1; i <= denominator.getOrder(); ++i)
        coefficients.coefficients.add (denominator[i] * inversion);
    return coefficients;
}

/** Group delay at DC of a structure, in samples of its rate, as JUCE states it. */
float latencyOf (const Structure& structure)
{
    // At a rate of 1, this divides the phase at 0.0001 cycles per sample by the angular frequency.
    // So near DC the phase is almost a straight line, and phase delay equals group delay closely.
    return static_cast<float> (-(equivalentFilter (structure).getPhaseForFrequency (0.0001, 1.0))
                               / (0.0001 * juce::MathConstants<double>::twoPi));
}

/** The allpass coefficients, direct path first, and the number on the direct path. */
int alphasOf (const Structure& structure, std::vector<float>& alphas)
{
    alphas.clear();
    for (int i = 0; i < structure.directPath.size(); ++i)
        alphas.push_back (structure.directPath.getObjectPointer (i)->coefficients[0]);
    // Entry 0 of the delayed path is its plain one-sample delay. The stages produce that delay by
    // the order in which they interleave or pair samples, so it gets no alpha and no state.
    for (int i = 1; i < structure.delayedPath.size(); ++i)
        alphas.push_back (structure.delayedPath.getObjectPointer (i)->coefficients[0]);
    // The direct path takes the odd one: 7 allpasses split into 4 and 3, 6 into 3 and 3.
    const auto total = static_cast<int> (alphas.size());
    return total - total / 2;
}

/** A series of first-order allpasses on both channels: y = a x + v, v = x - a y. */
inline Float2 allpasses (const float* alpha, Float2* state, int count, Float2 x) noexcept
{
    for (int k = 0; k < count; ++k)
    {
        // From a zero state with alpha 0.5, an input of 1 gives y = 0.5 and leaves 0.75, the next
        // output if the input is then 0. The state update needs the new y.
        const Float2 y = alpha[k] * x + state[k];
        state[k] = x - alpha[k] * y;
        x = y;
    }
    return x;
}

/** Both paths of a stage side by side, four lanes (direct left, direct right, delayed left,
    delayed right): allpass k of the direct path beside allpass k of the delayed path, and the
    direct path's extra allpass, where it has one more, after them on its two lanes. The states
    stay in registers for the block; each lane's arithmetic is allpasses' own. */
template <int common, bool extraDirect>
struct BothPaths
{
    // The direct path's states come first in memory and the delayed path's start at index direct.
    // With extraDirect, direct must be common + 1, so that index common is the direct path's last
    // allpass; otherwise it must equal common.
    BothPaths (const float* alpha, int direct, Float2* state) noexcept : states (state), directCount (direct)
    {
        for (int k = 0; k < common; ++k)
        {
            a[k] = Float4 { alpha[k], alpha[k], alpha[direct + k], alpha[direct + k] };
            v[k] = Float4 { state[k][0], state[k][1], state[direct + k][0], state[direct + k][1] };
        }
        if constexpr (extraDirect)
        {
            extraAlpha = alpha[common];
            extraState = state[common];
        }
    }

    // Puts the states back. Until this runs the array still holds the values from before the
    // block, so the object must leave scope before snapToZero works on them.
    ~BothPaths()
    {
        for (int k = 0; k < common; ++k)
        {
            states[k] = Float2 { v[k][0], v[k][1] };
            states[directCount + k] = Float2 { v[k][2], v[k][3] };
        }
        if constexpr (extraDirect)
            states[common] = extraState;
    }

    /** x: (direct left, direct right, delayed left, delayed right) in, the same out. */
    [[gnu::always_inline]] Float4 process (Float4 x) noexcept
    {
        for (int k = 0; k < common; ++k)
        {
            const Float4 y = a[k] * x + v[k];
            v[k] = x - a[k] * y;
            x = y;
        }
        if constexpr (extraDirect)
        {
            // The direct path's last allpass follows its first ones in order: only its lanes move.
            const Float2 d { x[0], x[1] };
            const Float2 y = extraAlpha * d + extraState;
            extraState = d - extraAlpha * y;
            x[0] = y[0];
            x[1] = y[1];
        }
        return x;
    }

    Float2* states;
    int directCount;
    Float4 a[common], v[common];
    float extraAlpha = 0.0f;
    Float2 extraState {};
};

/** JUCE's snap to zero on its oversampling states after every call: magnitudes up to 1e-8 become 0. */
void snapToZero (std::vector<float>& state) noexcept
{
    // The negated test also catches NaN, which fails both comparisons and would otherwise
    // circulate in the state for good.
    for (auto& v : state)
        if (! (v < -1.0e-8f || v > 1.0e-8f))
            v = 0.0f;
}

} // namespace

void Oversampler::HalfBandStage::design (float transitionUp, float stopbandUp, float transitionDown, float stopbandDown)
{
    const auto structureUp = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (transitionUp, stopbandUp);
    const auto structureDown = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (transitionDown, stopbandDown);
    latency = latencyOf (structureUp);
    latency += latencyOf (structureDown);
    upDirect = alphasOf (structureUp, up);
    downDirect = alphasOf (structureDown, down);
    upState.assign (2 * up.size(), 0.0f);
    downState.assign (2 * down.size(), 0.0f);
}

namespace
{
// Each input pair enters both paths at once; the direct result becomes the even output and the
// delayed result the odd one. No zeros are inserted, so no make-up gain is needed: a steady 1
// settles at 1 on both.
template <int common, bool extraDirect>
void upsampleSideBySide (const float* alpha, int direct, Float2* state, const float* inLeft, const float* inRight,
                         float* outLeft, float* outRight, size_t n) noexcept
{
    BothPaths<common, extraDirect> paths (alpha, direct, state);
    for (size_t i = 0; i < n; ++i)
    {
        const Float4 y = paths.process (Float4 { inLeft[i], inRight[i], inLeft[i], inRight[i] });
        outLeft[2 * i] = y[0];
        outRight[2 * i] = y[1];
        outLeft[2 * i + 1] = y[2];
        outRight[2 * i + 1] = y[3];
    }
}

// Even inputs feed the direct path and odd inputs the delayed one. Each output averages the direct
// result with the delayed result from the pair before, kept in previous across blocks: a steady 1
// settles at (1 + 1) * 0.5 = 1.
template <int common, bool extraDirect>
void downsampleSideBySide (const float* alpha, int direct, Float2* state, Float2& previous, const float* inLeft,
                           const float* inRight, float* outLeft, float* outRight, size_t n) noexcept
{
    BothPaths<common, extraDirect> paths (alpha, direct, state);
    Float2 last = previous;
    for (size_t i = 0; i < n; ++i)
    {
        const Float4 y = paths.process (Float4 { inLeft[2 * i], inRight[2 * i], inLeft[2 * i + 1], inRight[2 * i + 1] });
        const Float2 out = (last + Float2 { y[0], y[1] }) * 0.5f;
        outLeft[i] = out[0];
        outRight[i] = out[1];
        last = Float2 { y[2], y[3] };
    }
    previous = last;
}
} // namespace

// Writes 2n samples per channel into buffer. The input must not lie in that buffer, since outputs
// 0 and 1 would overwrite input 1 before it is read.
void Oversampler::HalfBandStage::upsample (const float* inLeft, const float* inRight, size_t n) noexcept
{
    float* outLeft = buffer.getWritePointer (0);
    float* outRight = buffer.getWritePointer (1);
    auto* state = reinterpret_cast<Float2*> (upState.data()); // vector types alias their elements
    const auto total = static_cast<int> (up.size());
    const float* alpha = up.data();

    // The designs the chain uses: (4, 3) and (3, 2) allpasses.
    if (total == 7 && upDirect == 4)
        upsampleSideBySide<3, true> (alpha, upDirect, state, inLeft, inRight, outLeft, outRight, n);
    else if (total == 5 && upDirect == 3)
        upsampleSideBySide<2, true> (alpha, upDirect, state, inLeft, inRight, outLeft, outRight, n);
    else
        for (size_t i = 0; i < n; ++i)
        {
            const Float2 x { inLeft[i], inRight[i] };
            const Float2 direct = allpasses (alpha, state, upDirect, x);
            const Float2 delayed = allpasses (alpha + upDirect, state + upDirect, total - upDirect, x);
            outLeft[2 * i] = direct[0];
            outRight[2 * i] = direct[1];
            outLeft[2 * i + 1] = delayed[0];
            outRight[2 * i + 1] = delayed[1];
        }
    snapToZero (upState);
}

void Oversampler::HalfBandStage::downsample (const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                             size_t n) noexcept
{
    auto* state = reinterpret_cast<Float2*> (downState.data());
    const auto total = static_cast<int> (down.size());
    const float* alpha = down.data();
    Float2 previous { delayLeft, delayRight };

    // The designs the chain uses: (3, 3) and (2, 2) allpasses.
    if (total == 6 && downDirect == 3)
        downsampleSideBySide<3, false> (alpha, downDirect, state, previous, inLeft, inRight, outLeft, outRight, n);
    else if (total == 4 && downDirect == 2)
        downsampleSideBySide<2, false> (alpha, downDirect, state, previous, inLeft, inRight, outLeft, outRight, n);
    else
        for (size_t i = 0; i < n; ++i)
        {
            const Float2 direct = allpasses (alpha, state, downDirect, Float2 { inLeft[2 * i], inRight[2 * i] });
            const Float2 delayed = allpasses (alpha + downDirect, state + downDirect, total - downDirect,
                                              Float2 { inLeft[2 * i + 1], inRight[2 * i + 1] });
            const Float2 y = (previous + direct) * 0.5f;
            outLeft[i] = y[0];
            outRight[i] = y[1];
            // Updated after y, because the output pairs the new direct result with the older
            // delayed one.
            previous = delayed;
        }
    delayLeft = previous[0];
    delayRight = previous[1];
    snapToZero (downState);
}

void Oversampler::ThiranDelay::setDelay (float delayInSamples) noexcept
{
    const float limited = juce::jlimit (0.0f, static_cast<float> (size - 1), delayInSamples);
    delayInt = static_cast<int> (std::floor (limited));
    delayFrac = limited - static_cast<float> (delayInt);
    // Borrows a whole sample when the fraction is small, keeping the allpass between 0.618 and
    // 1.618 and alpha within about 0.236 of zero. A delay of 1.3 becomes delayInt 0 and delayFrac
    // 1.3, so alpha is -0.3 / 2.3, about -0.13. Delays below 0.618 have nothing to borrow.
    if (delayFrac < 0.618f && delayInt >= 1)
    {
        delayFrac++;
        delayInt--;
    }
    alpha = (1 - delayFrac) / (1 + delayFrac);
}

void Oversampler::ThiranDelay::reset() noexcept
{
    std::fill (std::begin (ringLeft), std::end (ringLeft), 0.0f);
    std::fill (std::begin (ringRight), std::end (ringRight), 0.0f);
    lastLeft = lastRight = 0.0f;
    position = 0;
}

void Oversampler::ThiranDelay::process (float* left, float* right, size_t n) noexcept
{
    using Pair = Float2;
    Pair last { lastLeft, lastRight };
    for (size_t i = 0; i < n; ++i)
    {
        // Written before the read, so a delay of 0 returns the current sample. position moves down
        // afterwards, which puts older samples at higher indices.
        ringLeft[position] = left[i];
        ringRight[position] = right[i];
        int first = position + delayInt, second = first + 1;
        if (second >= size)
        {
            first %= size;
            second %= size;
        }
        const Pair value1 { ringLeft[first], ringRight[first] };
        const Pair value2 { ringLeft[second], ringRight[second] };
        // value2 is one sample older than value1 and last is the previous output, so alpha = 0
        // gives a plain one-sample delay beyond delayInt. setDelay leaves delayFrac at 0 only for
        // a delay of 0.
        const Pair y = delayFrac == 0 ? value1 : value2 + alpha * (value1 - last);
        last = y;
        left[i] = y[0];
        right[i] = y[1];
        position = position == 0 ? size - 1 : position - 1;
    }
    lastLeft = last[0];
    lastRight = last[1];
}

void Oversampler::prepare (int maximumBlockSize)
{
    // JUCE's maximum-quality figures: the first stage (at the base rate) twice as steep.
    for (int n = 0; n < 2; ++n)
    {
        const float steepness = n == 0 ? 0.5f : 1.0f;
        // Stage 0 gets transition widths 0.05 up and 0.06 down at -90 and -75 dB; stage 1 gets
        // 0.10 and 0.12 at -80 and -65 dB.
        stages[n].design (0.10f * steepness, -90.0f + 10.0f * static_cast<float> (n),
                          0.12f * steepness, -75.0f + 10.0f * static_cast<float> (n));
        stages[n].buffer.setSize (2, maximumBlockSize * 2 * (n + 1), false, false, true);
    }

    // Each stage's latency counts samples at its doubled rate, twice and four times the base rate,
    // so these divisions bring both to base-rate samples.
    uncompensatedLatency = stages[0].latency / 2.0f;
    uncompensatedLatency += stages[1].latency / 4.0f;
    // Tops the latency up to a whole number: 4.25 takes 0.75 and totals 5, while 4.7 would take
    // 0.3, below the allpass's range, and so takes 1.3 and totals 6. A latency already whole gives
    // 1 here, which becomes 0.
    fractionalDelay = 1.0f - (uncompensatedLatency - std::floor (uncompensatedLatency));
    if (fractionalDelay == 1.0f)
        fractionalDelay = 0.0f;
    else if (fractionalDelay < 0.618f)
        fractionalDelay += 1.0f;

    delay.setDelay (fractionalDelay);
    reset();
}

// Keeps the filter design, buffer sizes and delay length, so processing can resume without another
// prepare.
void Oversampler::reset() noexcept
{
    for (auto& stage : stages)
    {
        stage.buffer.clear();
        std::fill (stage.upState.begin(), stage.upState.end(), 0.0f);
        std::fill (stage.downState.begin(), stage.downState.end(), 0.0f);
        stage.delayLeft = stage.delayRight = 0.0f;
    }
    delay.reset();
}

// The input needs two channels and at most the maximumBlockSize given to prepare, since the
// buffers do not grow here. The next call overwrites the block returned.
juce::dsp::AudioBlock<float> Oversampler::processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept
{
    const size_t n = input.getNumSamples();
    stages[0].upsample (input.getChannelPointer (0), input.getChannelPointer (1), n);
    stages[1].upsample (stages[0].buffer.getReadPointer (0), stages[0].buffer.getReadPointer (1), 2 * n);
    return juce::dsp::AudioBlock<float> (stages[1].buffer).getSubBlock (0, 4 * n);
}

// The input is whatever stage 1's buffer holds, so the caller's processing must have been done in
// the block processSamplesUp returned.
void Oversampler::processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept
{
    const size_t n = output.getNumSamples();
    // Stage 0's upsampled signal is no longer needed, so its buffer can hold the half-way result.
    auto& first = stages[0].buffer;
    stages[1].downsample (stages[1].buffer.getReadPointer (0), stages[1].buffer.getReadPointer (1),
                          first.getWritePointer (0), first.getWritePointer (1), 2 * n);
    stages[0].downsample (first.getReadPointer (0), first.getReadPointer (1), output.getChannelPointer (0),
                          output.getChannelPointer (1), n);
    if (fractionalDelay > 0.0f)
        delay.process (output.getChannelPointer (0), output.getChannelPointer (1), n);
}

} // namespace tavrin
