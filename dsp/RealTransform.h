#pragma once

#include "dsp/FftwArray.h"

struct fftwf_plan_s;

namespace tavrin
{

/** Transforms of real frames of an even length n, as FFTW's real-to-complex and complex-to-real transforms give them
    (unnormalised; the spectrum is bins 0 to n / 2 as interleaved complex values), computed through one complex
    transform of n / 2 points and a pass of twiddles: FFTW's measured complex plans run about half as long as its
    real ones here, and take a third of the time to plan. One forward plan serves both directions. Every array passed
    in comes from allocateFftw. */
class RealTransform
{
public:
    RealTransform() = default;
    ~RealTransform();
    RealTransform (const RealTransform&) = delete;
    RealTransform& operator= (const RealTransform&) = delete;

    /** Plans the transform for frames of an even length (at least 4); allocates. The first plan of a length in the
        process is measured, for up to fftwPlanner::planningSeconds; later ones come from FFTW's wisdom. */
    void prepare (int length);

    /** The spectrum (length + 2 floats) of the frame in time (length floats), which is overwritten. */
    void forward (float* time, float* spectrum) noexcept;

    /** The frame (length floats), times length, whose spectrum is given; the imaginary parts of bins 0 and n / 2 are
        taken as 0, as a real frame has them. The spectrum is kept. */
    void inverse (const float* spectrum, float* time) noexcept;

private:
    void freePlans() noexcept;

    int half = 0;                 // points of the complex transform
    FftwArray<float> twiddles;    // e^(-2 pi i k / n) for k = 0 .. half / 2, interleaved
    FftwArray<float> scratch;     // the complex transform's side of a frame, half values
    fftwf_plan_s* plan = nullptr; // the forward complex transform; the inverse runs it on the spectrum in reverse order
};

} // namespace tavrin
