// libFuzzer target: arbitrary texts typed into a parameter. The first input byte picks the
// identifier, the next four are the default value's bits, the rest is the text: as UTF-8 when it is
// well-formed, otherwise byte by byte as characters U+0000..U+00FF (a juce::String always holds
// well-formed text, which is all a host or the editor can hand over). The value must always be
// finite and inside 0..1, and writing any value as text must give a text.

#include "processor/ParameterText.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    const auto* textBytes = reinterpret_cast<const char*> (data + headerSize);
    const auto textSize = (int) (size - headerSize);
    juce::String text;

    if (juce::CharPointer_UTF8::isValidString (textBytes, textSize))
    {
        text = juce::String::fromUTF8 (textBytes, textSize);
    }
    else
    {
        for (int i = 0; i < textSize; ++i)
            text += juce::String::charToString ((juce::juce_wchar) (uint8_t) textBytes[i]);
    }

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
