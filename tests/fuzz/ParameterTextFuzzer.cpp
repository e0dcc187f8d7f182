// libFuzzer target: arbitrary texts typed into a parameter. The first input byte picks the
// identifier, the next four are the default value's bits, the rest is the text as UTF-16 code units,
// the way a VST3 host hands a typed text over (JUCE's client turns its String128 into a String).
// The value must always be finite and inside 0..1, and writing any value as text must give a text.

#include "processor/ParameterText.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
constexpr std::array<const char*, 17> identifiers {
    "PLESSA", "BODY", "AIR", "MELODY", "TUNE", "HARMONY", "MIX", "MODE", "BYPASS", "KEY", "SCALE",
    "DETAIL", "HUMANIZE", "SMOOTH", "", "tune", "harmony"
};

constexpr size_t headerSize = 5;
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < headerSize)
        return 0;

    const juce::String id (identifiers[data[0] % identifiers.size()]);
    float defaultValue = 0.0f;
    std::memcpy (&defaultValue, data + 1, sizeof (float));
    std::vector<juce::CharPointer_UTF16::CharType> units ((size - headerSize) / 2 + 1, 0);
    for (size_t i = 0; i + 1 < units.size(); ++i)
        units[i] = (juce::CharPointer_UTF16::CharType) (data[headerSize + 2 * i] | (data[headerSize + 2 * i + 1] << 8));
    const juce::String text (juce::CharPointer_UTF16 (units.data()));

    const auto value = tavrin::parseParameterText (id, text, defaultValue);

    if (! std::isfinite (value) || value < 0.0f || value > 1.0f)
    {
        std::fprintf (stderr, "parseParameterText gave %g\n", (double) value);
        std::abort();
    }

    if (tavrin::formatParameterValue (id, defaultValue).isEmpty() || tavrin::formatParameterValue (id, value).isEmpty())
    {
        std::fprintf (stderr, "formatParameterValue gave an empty text\n");
        std::abort();
    }

    return 0;
}
