#pragma once

namespace tavrin
{

/** One second-order section in transposed direct form II: double state and coefficients,
    float in and out. Coefficients are normalised by a0; the default passes its input unchanged. */
struct Biquad
{
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
    double z1 = 0.0;
    double z2 = 0.0;

    /** Filters one sample; the result is rounded to float, so a series rounds between stages. */
    float process (float input) noexcept
    {
        const auto x = static_cast<double> (input);
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return static_cast<float> (y);
    }

    /** Clears the state and keeps the coefficients. */
    void clear() noexcept { z1 = z2 = 0.0; }
};

} // namespace tavrin
