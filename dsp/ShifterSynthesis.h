#pragma once

#include <cstdint>

/** The pitch shifter's synthesis pass: each output bin of a frame from the analysis bins it is moved from. A partial's
    region (the bins locked to one peak) moves as a whole, so its bins read consecutive source bins at one fraction
    between them; the vector forms run a region at a time, several bins per instruction. */
namespace tavrin::shifterSynthesis
{

/** Room the analysis and envelope arrays keep after their last bin for the vector forms, which read past the end
    of a region (and of the bins) and discard what they read there. */
constexpr int arrayPadding = 16;

/** Which form runs: the exact per-bin one (the reference), SSE2 (every x86-64 processor), or AVX2 with FMA. */
enum class Form : uint8_t { exact, sse2, avx2 };

/** What a frame's synthesis reads and writes. Arrays of bins values, the analysis and envelope ones followed by
    arrayPadding readable values. */
struct Frame
{
    const float* magnitude;    // the channel's analysis
    const float* phase;
    const float* unit;         // unit phasors, interleaved
    const float* level;        // the envelope and its inverse, or nullptr when levels are not corrected
    const float* inverseLevel;
    const int32_t* peaks;      // the partials, their interpolated bins, and what propagation gave each
    const float* peakCentres;
    const double* peakPhases;
    const float* rotationRe;
    const float* rotationIm;
    int peakCount;
    int bins;
    double factor;             // the transposition
    bool formantsInPlace;      // levels are corrected towards the envelope at the bin itself,
    double inverseFormantScale; // else at bin / scale
    float maxBoost;            // the largest gain a correction gives a bin
    float* out;                // the synthesis spectrum, interleaved complex
    double* outPhase;          // the synthesis phases
};

/** Output bins begin .. end - 1 of a frame. */
void synthesise (Form form, const Frame& frame, int begin, int end) noexcept;

/** The fastest form this processor runs; decided once, from the processor alone. */
Form fastestForm() noexcept;

/** Whether this processor (and this build) runs a form. */
bool runs (Form form) noexcept;

} // namespace tavrin::shifterSynthesis
