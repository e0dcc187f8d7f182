// libFuzzer target: arbitrary bytes as a saved-state block. Whatever the input, restoring must not
// crash or trip a sanitizer, and afterwards every parameter must be finite, inside its range and
// on its grid.

#include "tests/fuzz/FuzzProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <vector>

namespace
{
tavrin::fuzz::FuzzProcessor& processor()
{
    static tavrin::fuzz::FuzzProcessor instance;
    return instance;
}

void requireParametersInRange (tavrin::fuzz::FuzzProcessor& p)
{
    for (auto* parameter : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        const auto& range = ranged->getNormalisableRange();
        const auto raw = p.parameterTree.getRawParameterValue (ranged->getParameterID())->load();
        const auto normalised = ranged->getValue();

        if (! std::isfinite (raw) || raw < range.start || raw > range.end
            || ! std::isfinite (normalised) || normalised < 0.0f || normalised > 1.0f
            || range.snapToLegalValue (raw) != raw)
        {
            std::fprintf (stderr, "parameter %s out of range: raw %g normalised %g\n",
                          ranged->getParameterID().toRawUTF8(), (double) raw, (double) normalised);
            std::abort();
        }
    }

    const auto program = p.getCurrentProgram();
    if (program < 0 || program > 3)
    {
        std::fprintf (stderr, "current program %d\n", program);
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& p = processor();
    p.setStateInformation (data, (int) size);
    requireParametersInRange (p);

    // Saving whatever was restored must work too.
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    return 0;
}
