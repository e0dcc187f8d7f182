#include "dsp/VectorMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
using tavrin::vectormath::Functions;

/** Distance in units in the last place between two finite values of one type. */
template <typename T>
double ulpDistance (T a, T b)
{
    using Bits = std::conditional_t<sizeof (T) == 4, int32_t, int64_t>;
    const auto ordered = [] (T x) {
        Bits i;
        std::memcpy (&i, &x, sizeof i);
        return i < 0 ? std::numeric_limits<Bits>::min() - i : i; // monotonic across zero
    };
    return std::abs (static_cast<double> (ordered (a)) - static_cast<double> (ordered (b)));
}

/** Arguments spread over [lo, hi], evenly or evenly in the logarithm. */
template <typename T>
std::vector<T> spread (double lo, double hi, bool logarithmic, int count = 4001)
{
    std::vector<T> x;
    for (int i = 0; i < count; ++i)
    {
        const double f = static_cast<double> (i) / (count - 1);
        x.push_back (static_cast<T> (logarithmic ? lo * std::pow (hi / lo, f) : lo + (hi - lo) * f));
    }
    return x;
}

struct FunctionCase
{
    const char* name;
    double lo, hi;   // the arguments the tone stage gives it
    bool logarithmic;
    double maxUlp;   // libmvec's documented bound for these functions
};

/** The vector form against its std:: counterpart over the arguments, in ulp, and lane by lane:
    each value computed alone (a padded partial vector) must equal the same value inside a full
    array, so no lane position gives a different result. */
template <typename T>
void check (void (*vectorForm) (const T*, T*, int) noexcept, T (*reference) (T), const FunctionCase& c)
{
    const auto x = spread<T> (c.lo, c.hi, c.logarithmic);
    std::vector<T> y (x.size());
    vectorForm (x.data(), y.data(), static_cast<int> (x.size()));
    double worst = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const T exact = reference (x[i]);
        ASSERT_TRUE (std::isfinite (y[i])) << "x = " << x[i];
        worst = std::max (worst, ulpDistance (y[i], exact));
        T alone;
        vectorForm (&x[i], &alone, 1);
        ASSERT_EQ (alone, y[i]) << "x = " << x[i] << " alone and at position " << i;
    }
    EXPECT_LE (worst, c.maxUlp);
    ::testing::Test::RecordProperty (std::string (c.name) + "_max_ulp", std::to_string (worst));

    // Counts that end in every partial vector, in place.
    for (int n = 0; n <= 17; ++n)
    {
        std::vector<T> inPlace (x.begin(), x.begin() + n);
        vectorForm (inPlace.data(), inPlace.data(), n);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (inPlace[static_cast<size_t> (i)], y[static_cast<size_t> (i)]) << "n = " << n;
    }
}

float log10Float (float x) { return std::log10 (x); }
double log10Double (double x) { return std::log10 (x); }
float exp10Float (float x) { return std::pow (10.0f, x); }
double exp10Double (double x) { return std::pow (10.0, x); }
float tanhFloat (float x) { return std::tanh (x); }

void checkAll (const Functions& f)
{
    // Energies from the 1e-12 floor up; quotients near 1; gains from -100 dB; saturation inputs.
    check (f.log10f, log10Float, { "log10f", 1e-12, 1e4, true, 4.0 });
    check (f.log10d, log10Double, { "log10", 1.0, 1e6, true, 4.0 });
    check (f.exp10f, exp10Float, { "exp10f", -5.0, 2.0, false, 4.0 });
    check (f.exp10d, exp10Double, { "exp10", -3.0, 0.0, false, 4.0 });
    check (f.tanhf, tanhFloat, { "tanhf", -20.0, 20.0, false, 4.0 });
    check (f.tanhf, tanhFloat, { "tanhf_small", 1e-6, 1e-1, true, 4.0 });
}
} // namespace

TEST (VectorMath, SseFormsStayWithinFourUlpOfTheScalarFunctions)
{
    checkAll (*tavrin::vectormath::sseFunctions());
}

TEST (VectorMath, Avx2FormsStayWithinFourUlpOfTheScalarFunctions)
{
    const auto* f = tavrin::vectormath::avx2Functions();
    if (f == nullptr)
        GTEST_SKIP() << "no AVX2 on this processor";
    checkAll (*f);
}

TEST (VectorMath, TheFormInUseIsTheBestThisProcessorRuns)
{
    EXPECT_EQ (tavrin::vectormath::usesAvx2(), tavrin::vectormath::avx2Functions() != nullptr);
}
