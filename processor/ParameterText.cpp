#include "processor/ParameterText.h"

#include "dsp/ControlLaws.h"
#include "dsp/Sanitize.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace tavrin
{

namespace
{
constexpr float zeroShownBelowDb = 0.049f; // keeps "-0.0" and "+0.0" off the display
constexpr float harmonyFloorDb = -200.0f;

/** Writes x with one digit after a "." whatever the locale; the digit is rounded from the exact value, ties to even. */
juce::String oneDecimal (float x)
{
    // to_chars writes no terminator, so the length comes from result.ptr. Even the largest float
    // needs only 39 digits, a sign, a point and one decimal.
    char text[64];
    const auto result = std::to_chars (text, text + sizeof (text), static_cast<double> (x),
                                       std::chars_format::fixed, 1);
    return juce::String (text, static_cast<size_t> (result.ptr - text));
}

/** The C library's "C" locale, so that number reading never depends on the user's locale. */
locale_t classicNumericLocale() noexcept
{
    // Created once, on first use, and kept for the rest of the process.
    static const locale_t locale = newlocale (LC_NUMERIC_MASK, "C", static_cast<locale_t> (nullptr));
    return locale;
}
} // namespace

juce::String parameterUnitLabel (const juce::String& id)
{
    if (id == "TUNE")
        return "ms";
    if (id == "BODY" || id == "AIR" || id == "HARMONY")
        return "dB";
    return "%";
}

juce::String formatParameterValue (const juce::String& id, float value)
{
    const float a = clamp01 (value);

    if (id == "TUNE")
        return oneDecimal (retuneTimeMs (a)) + " ms";

    if (id == "BODY" || id == "AIR")
    {
        const float c = id == "BODY" ? bodyGainDb (a) : airGainDb (a);
        const float shown = std::abs (c) < zeroShownBelowDb ? 0.0f : c;
        const char* prefix = c > zeroShownBelowDb ? "+" : "";
        return prefix + oneDecimal (shown) + " dB";
    }

    if (id == "HARMONY")
    {
        if (a <= 0.0f)
            return "Off";
        const float db = 20.0f * log10f (harmonyGain (a));
        return oneDecimal (db) + " dB";
    }

    const float percent = a * 100.0f;
    return juce::String (juce::roundToInt (static_cast<double> (percent))) + "%";
}

float parseParameterText (const juce::String& id, const juce::String& text, float defaultValue)
{
    const auto trimmed = text.trim();

    if (id == "HARMONY" && trimmed.equalsIgnoreCase ("off"))
        return 0.0f;

    // strtof's grammar (sign, digits, fraction, exponent, hex, inf, nan) with "." as the decimal point.
    const char* const start = trimmed.toRawUTF8();
    char* end = nullptr;
    const float number = strtof_l (start, &end, classicNumericLocale());
    const auto rest = juce::String::fromUTF8 (end).trim();

    if (end == start || ! std::isfinite (number)
        || (rest.isNotEmpty() && ! rest.equalsIgnoreCase (parameterUnitLabel (id))))
        return clamp01 (defaultValue);

    const float v = number;

    if (id == "TUNE")
        return tuneForRetuneTimeMs (v);

    if (id == "BODY")
        return clamp01 (bodyForGainDb (v));

    if (id == "AIR")
        return clamp01 (airForGainDb (v));

    if (id == "HARMONY")
    {
        const float d = v < harmonyFloorDb ? harmonyFloorDb : (v > 0.0f ? 0.0f : v);
        const float p = powf (10.0f, d / 20.0f);
        return harmonyForGain (p);
    }

    return clamp01 (v / 100.0f);
}

} // namespace tavrin
