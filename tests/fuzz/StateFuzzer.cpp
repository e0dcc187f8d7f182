// libFuzzer target: arbitrary bytes as a saved-state block. Whatever the input, restoring must not
// crash or trip a sanitizer, and afterwards every parameter must be finite, inside its range and
// on its grid. A block that was taken must save again as a block of bounded size that restores to
// the very same values.
//
// One processor serves every input: restoring does not depend on what was restored before, and
// constructing the processor costs far more than a restore.

#include "processor/ParameterLayout.h"
#include "tests/fuzz/FuzzProcessor.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
using RawValues = std::array<float, tavrin::ParameterIds.size()>;

/** A saved block may grow over the one restored: an escaped character takes up to six bytes
    ("&quot;" for '"'), and parameters that the block did not name are added. */
constexpr size_t savedBlockBytesPerRestoredByte = 6;
constexpr size_t savedBlockExtraBytes = 4096;

tavrin::fuzz::FuzzProcessor& processor()
{
    static tavrin::fuzz::FuzzProcessor instance;
    return instance;
}

[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "%s\n", what);
    std::abort();
}

/** The parameters and their raw values, looked up once. */
struct Parameter
{
    juce::RangedAudioParameter* parameter;
    std::atomic<float>* raw;
};

const std::array<Parameter, tavrin::ParameterIds.size()>& parameters (tavrin::fuzz::FuzzProcessor& p)
{
    static const auto table = [&p]
    {
        std::array<Parameter, tavrin::ParameterIds.size()> t {};
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = { p.parameterTree.getParameter (tavrin::ParameterIds[i]),
                     p.parameterTree.getRawParameterValue (tavrin::ParameterIds[i]) };
        return t;
    }();
    return table;
}

RawValues readRawValues (tavrin::fuzz::FuzzProcessor& p)
{
    RawValues values {};
    const auto& table = parameters (p);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = table[i].raw->load();
    return values;
}

void requireParametersInRange (tavrin::fuzz::FuzzProcessor& p)
{
    for (const auto& [parameter, rawValue] : parameters (p))
    {
        const auto& range = parameter->getNormalisableRange();
        const auto raw = rawValue->load();
        const auto normalised = parameter->getValue();

        if (! std::isfinite (raw) || raw < range.start || raw > range.end
            || ! std::isfinite (normalised) || normalised < 0.0f || normalised > 1.0f
            || range.snapToLegalValue (raw) != raw)
        {
            std::fprintf (stderr, "parameter %s out of range: raw %g normalised %g\n",
                          parameter->getParameterID().toRawUTF8(), (double) raw, (double) normalised);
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

/** A restore that is taken replaces the parameter tree's state object; an ignored one leaves it. */
bool restore (tavrin::fuzz::FuzzProcessor& p, const void* data, size_t size)
{
    const auto before = p.parameterTree.state;
    p.setStateInformation (data, (int) size);
    return p.parameterTree.state != before;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& p = processor();
    const bool taken = restore (p, data, size);
    requireParametersInRange (p);

    if (! taken)
        return 0;

    juce::MemoryBlock saved;
    p.getStateInformation (saved);

    if (saved.getSize() > savedBlockBytesPerRestoredByte * size + savedBlockExtraBytes)
        fail ("the saved block is far larger than the block restored");

    const auto values = readRawValues (p);

    if (! restore (p, saved.getData(), saved.getSize()))
        fail ("a block just saved is not restored");

    if (readRawValues (p) != values)
        fail ("a block just saved restores other values");

    return 0;
}
