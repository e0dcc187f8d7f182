/*
 * Checks the conversion between normalised parameter values and their displayed texts, in both
 * directions, against two tables. The table tests run once under the classic locale and once under
 * one whose decimal point is a comma, because the texts must use "." whatever locale the host has
 * set. The fixture switches the C and C++ global locales before a test body and puts them back
 * afterwards. Parsing is checked twice: on the bare function, and through a real processor, where
 * JUCE also snaps the result to the parameter's grid. Unit labels and the harmony gain curve
 * follow without the locale switch.
 */
#include "processor/ParameterText.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale>
#include <string>

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct FormatRow
{
    const char* id;
    float value;
    const char* text;
};

const FormatRow formatRows[] = {
    { "TUNE", 0.0f, "120.0 ms" },   { "TUNE", 0.3f, "60.3 ms" },    { "TUNE", 0.5f, "32.2 ms" },
    { "TUNE", 0.65f, "17.3 ms" },   { "TUNE", 0.82f, "6.8 ms" },    { "TUNE", 1.0f, "3.0 ms" },
    { "BODY", 0.0f, "-4.0 dB" },    { "BODY", 0.46f, "-0.3 dB" },   { "BODY", 0.493f, "-0.1 dB" },
    { "BODY", 0.494f, "0.0 dB" },   { "BODY", 0.5f, "0.0 dB" },     { "BODY", 0.506f, "0.0 dB" },
    { "BODY", 0.507f, "+0.1 dB" },  { "BODY", 0.68f, "+1.4 dB" },   { "BODY", 1.0f, "+4.0 dB" },
    { "AIR", 0.0f, "-7.0 dB" },     { "AIR", 0.496f, "-0.1 dB" },   { "AIR", 0.497f, "0.0 dB" },
    { "AIR", 0.503f, "0.0 dB" },    { "AIR", 0.504f, "+0.1 dB" },   { "AIR", 0.58f, "+1.1 dB" },
    { "AIR", 1.0f, "+7.0 dB" },     { "HARMONY", 0.0f, "Off" },     { "HARMONY", 0.001f, "-128.9 dB" },
    { "HARMONY", 0.1f, "-48.9 dB" }, { "HARMONY", 0.5f, "-20.9 dB" }, { "HARMONY", 1.0f, "-8.9 dB" },
    { "PLESSA", 0.0f, "0%" },       { "PLESSA", 0.125f, "12%" },    { "PLESSA", 0.375f, "38%" },
    { "PLESSA", 0.52f, "52%" },     { "PLESSA", 1.0f, "100%" },     { "MIX", 0.5f, "50%" },
    { "DETAIL", 0.35f, "35%" },     { "SMOOTH", 0.25f, "25%" },     { "HUMANIZE", 0.45f, "45%" },
    { "MELODY", 0.75f, "75%" },
    // Out-of-range and non-finite values read as their clamp01 result.
    { "TUNE", kNaN, "120.0 ms" },   { "BODY", kNaN, "-4.0 dB" },    { "AIR", kNaN, "-7.0 dB" },
    { "HARMONY", kNaN, "Off" },     { "PLESSA", kNaN, "0%" },       { "TUNE", kInf, "120.0 ms" },
    { "BODY", -kInf, "-4.0 dB" },   { "AIR", -0.3f, "-7.0 dB" },    { "HARMONY", -1.0f, "Off" },
    { "TUNE", 1.5f, "3.0 ms" },     { "BODY", 7.0f, "+4.0 dB" },    { "HARMONY", 2.0f, "-8.9 dB" },
    { "MIX", 1.01f, "100%" },
    // Identifiers are compared exactly: any other takes the percent rule.
    { "tune", 0.5f, "50%" },        { "Body", 0.0f, "0%" },
};

// One typed text with two expectations, because the parsing function itself does not round to the
// grid.
struct ParseRow
{
    const char* id;
    float defaultValue;
    const char* text;
    float result;  // the function's result, to the five figures given
    float snapped; // the parameter's value after JUCE's snapping to the 0.001 grid
};

// Parsing inverts the display curves and limits the result to 0..1. For TUNE, 12 ms gives 1 -
// sqrt((12 - 3) / 117) = 0.72265. For HARMONY, -20.9 dB is a gain of 0.09016, and sqrt(0.09016 /
// 0.36) = 0.50044; levels under -200 dB count as -200. The unit may be left out and its case is
// ignored, but a wrong one, as in "12 s" or BODY's "12 ms", returns the default. So does "12,5%",
// under either locale.
const ParseRow parseRows[] = {
    { "TUNE", 0.65f, "12 ms", 0.72265f, 0.723f },
    { "TUNE", 0.65f, "12ms", 0.72265f, 0.723f },
    { "TUNE", 0.65f, "12 MS", 0.72265f, 0.723f },
    { "TUNE", 0.65f, " \t12 ms \n", 0.72265f, 0.723f },
    { "TUNE", 0.65f, "12", 0.72265f, 0.723f },
    { "TUNE", 0.65f, "17.3 ms", 0.65040f, 0.65f },
    { "TUNE", 0.65f, "120 ms", 0.0f, 0.0f },
    { "TUNE", 0.65f, "200 ms", 0.0f, 0.0f },
    { "TUNE", 0.65f, "3 ms", 1.0f, 1.0f },
    { "TUNE", 0.65f, "2 ms", 1.0f, 1.0f },
    { "TUNE", 0.65f, "12 s", 0.65f, 0.65f },
    { "TUNE", 0.65f, "abc", 0.65f, 0.65f },
    { "TUNE", 0.65f, "", 0.65f, 0.65f },
    { "BODY", 0.46f, "-3 dB", 0.125f, 0.125f },
    { "BODY", 0.46f, "-3dB", 0.125f, 0.125f },
    { "BODY", 0.46f, "-3 db", 0.125f, 0.125f },
    { "BODY", 0.46f, "-3", 0.125f, 0.125f },
    { "BODY", 0.46f, "+4.5 dB", 1.0f, 1.0f },
    { "BODY", 0.46f, "12 ms", 0.46f, 0.46f },
    { "BODY", 0.46f, "off", 0.46f, 0.46f },
    { "AIR", 0.5f, "+1.1 dB", 0.57857f, 0.579f },
    { "HARMONY", 0.0f, "off", 0.0f, 0.0f },
    { "HARMONY", 0.0f, "Off", 0.0f, 0.0f },
    { "HARMONY", 0.0f, "  OFF  ", 0.0f, 0.0f },
    { "HARMONY", 0.0f, "-8.9 dB", 0.99850f, 0.999f },
    { "HARMONY", 0.0f, "-20.9 dB", 0.50044f, 0.5f },
    { "HARMONY", 0.0f, "-128.9 dB", 0.0009985f, 0.001f },
    { "HARMONY", 0.0f, "-200 dB", 0.0000167f, 0.0f },
    { "HARMONY", 0.0f, "-300 dB", 0.0000167f, 0.0f },
    { "HARMONY", 0.0f, "0 dB", 1.0f, 1.0f },
    { "HARMONY", 0.0f, "+3 dB", 1.0f, 1.0f },
    { "HARMONY", 0.0f, "off dB", 0.0f, 0.0f },
    { "HARMONY", 0.0f, "abc", 0.0f, 0.0f },
    { "MIX", 1.0f, "50%", 0.5f, 0.5f },
    { "MIX", 1.0f, "50 %", 0.5f, 0.5f },
    { "MIX", 1.0f, "50", 0.5f, 0.5f },
    { "MIX", 1.0f, "150%", 1.0f, 1.0f },
    { "MIX", 1.0f, "-5%", 0.0f, 0.0f },
    { "MIX", 1.0f, "50 percent", 1.0f, 1.0f },
    { "MIX", 1.0f, "12,5%", 1.0f, 1.0f },
    { "MIX", 1.0f, "1e50 %", 1.0f, 1.0f },
    { "MIX", 1.0f, "inf", 1.0f, 1.0f },
    { "MIX", 1.0f, "nan", 1.0f, 1.0f },
    { "MIX", 1.0f, "abc", 1.0f, 1.0f },
    { "MIX", 1.0f, "", 1.0f, 1.0f },
    { "PLESSA", 0.52f, "off", 0.52f, 0.52f },
    // strtof's other forms: hexadecimal numbers are numbers, "." is the decimal point.
    { "MIX", 1.0f, "0x1p5 %", 0.32f, 0.32f },
    { "MIX", 1.0f, "12.5%", 0.125f, 0.125f },
};

/** Switches the C and C++ global locales for one scope and restores them after. */
class ScopedGlobalLocale
{
public:
    // Both current locales are saved before anything is switched. An empty name leaves them as
    // they are, with active false.
    explicit ScopedGlobalLocale (const std::string& name)
        : previousC (std::setlocale (LC_ALL, nullptr)), previousCpp (std::locale())
    {
        if (name.empty())
            return;
        // The C++ locale follows only if the C library accepted the name, so active means that
        // both were switched; std::locale would throw on a name it does not know.
        active = std::setlocale (LC_ALL, name.c_str()) != nullptr;
        if (active)
            std::locale::global (std::locale (name));
    }

    ~ScopedGlobalLocale()
    {
        std::setlocale (LC_ALL, previousC.c_str());
        std::locale::global (previousCpp);
    }

    bool active = false;

private:
    // Held as a copy because the text setlocale returns belongs to the C library, and a later
    // setlocale call may overwrite it.
    std::string previousC;
    std::locale previousCpp;
};

bool localeExists (const std::string& name)
{
    try
    {
        // The constructor throws std::runtime_error for an unknown name, which makes building a
        // locale the test for its existence. The global locale is not touched.
        std::locale probe (name);
        return true;
    }
    catch (const std::runtime_error&)
    {
        return false;
    }
}

/** A locale whose decimal point is ",": de_DE if installed, else the one the build compiled into
    TAVRIN_TEST_LOCPATH; empty when neither exists. */
std::string commaDecimalLocale()
{
    // A static initialised by a lambda: the search, and the change to the environment it may make,
    // happens once per process, and later calls return the stored name.
    static const std::string name = []
    {
        for (const char* candidate : { "de_DE.UTF-8", "de_DE.utf8" })
            if (localeExists (candidate))
                return std::string (candidate);
#ifdef TAVRIN_TEST_LOCPATH
        // Tells glibc where to look for locales, so it has to precede the next probe. It comes
        // after the installed names have been tried because it redirects the search for those too,
        // and it stays set for the rest of the process.
        setenv ("LOCPATH", TAVRIN_TEST_LOCPATH, 1);
        if (localeExists ("tavrin_comma.UTF-8"))
            return std::string ("tavrin_comma.UTF-8");
#endif
        return std::string();
    }();
    return name;
}

enum class LocaleKind
{
    classic,
    commaDecimal
};

// Each TEST_P below runs once per LocaleKind. In the classic case the locale pointer stays null
// and nothing is switched.
class ValueTextTest : public ::testing::TestWithParam<LocaleKind>
{
protected:
    void SetUp() override
    {
        if (GetParam() == LocaleKind::classic)
            return;
        const auto name = commaDecimalLocale();
        // Skipping in SetUp keeps the body from running, so a machine without such a locale
        // reports a skip and not a pass that proved nothing.
        if (name.empty())
            GTEST_SKIP() << "no locale with a comma decimal point: de_DE.UTF-8 is not installed and the build could not "
                            "compile one (needs localedef and the Debian package \"locales\")";
        locale = std::make_unique<ScopedGlobalLocale> (name);
        // These three assertions guard the premise of the test: if the switch had silently failed,
        // the body would pass under the "." locale. C and C++ are checked separately because
        // printf and strtof follow the first and streams the second.
        ASSERT_TRUE (locale->active) << name;
        ASSERT_STREQ (std::localeconv()->decimal_point, ",");
        ASSERT_EQ (std::use_facet<std::numpunct<char>> (std::locale()).decimal_point(), ',');
    }

    // Destroying the object restores the previous locales, so the next test starts from them; on a
    // null pointer this does nothing.
    void TearDown() override { locale.reset(); }

    std::unique_ptr<ScopedGlobalLocale> locale;
};
} // namespace

TEST_P (ValueTextTest, FormatsEveryTabledValue)
{
    for (const auto& row : formatRows)
        EXPECT_EQ (tavrin::formatParameterValue (row.id, row.value), row.text) << row.id << " " << row.value;
}

TEST_P (ValueTextTest, FormatsTheGridValueJuceHandsOverLikeTheNearestFloat)
{
    for (const auto& row : formatRows)
    {
        // Rows outside 0..1 are left out, as a parameter never hands over such a value and NaN has
        // no grid step.
        if (! std::isfinite (row.value) || row.value < 0.0f || row.value > 1.0f)
            continue;
        // Repeats the arithmetic of snapping, whose result can differ from the literal in the last
        // bit: 580 * 0.001f is one float step above 0.58f. Both must give the same text, or the
        // display would depend on how a value was set.
        const float grid = 0.001f * std::round (row.value / 0.001f);
        EXPECT_EQ (tavrin::formatParameterValue (row.id, grid), row.text) << row.id << " " << grid;
    }
}

TEST_P (ValueTextTest, ParsesEveryTabledText)
{
    for (const auto& row : parseRows)
    {
        SCOPED_TRACE (testing::Message() << row.id << " \"" << row.text << "\"");
        // The tolerance is relative, 1e-4 of the result, but never under 5e-6. That floor serves
        // the rows that expect 0 or a tiny figure such as 0.0000167, where a relative margin would
        // vanish.
        const float result = tavrin::parseParameterText (row.id, row.text, row.defaultValue);
        // The expected results are given to five significant figures.
        EXPECT_NEAR (result, row.result, std::max (5e-6f, row.result * 1e-4f));
    }
}

TEST_P (ValueTextTest, ParsedTextSnapsToTheParameterGrid)
{
    juce::ScopedJuceInitialiser_GUI juce;
    tavrin::TavrinPlessaAudioProcessor processor;
    for (const auto& row : parseRows)
    {
        SCOPED_TRACE (testing::Message() << row.id << " \"" << row.text << "\"");
        auto* parameter = processor.parameterTree.getParameter (row.id);
        ASSERT_NE (parameter, nullptr);
        // Here an unreadable text falls back to the parameter's own default instead of the row's
        // defaultValue, so that column has to agree with the parameter layout. Snapping shows in
        // HARMONY: -8.9 dB gives 0.99850 and lands on 0.999, while -200 dB lands on 0.
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getValueForText (row.text)), row.snapped);
    }
}

namespace
{
// GoogleTest appends this to the test name and accepts only letters, digits and underscores in it.
std::string localeTestName (const ::testing::TestParamInfo<LocaleKind>& locale)
{
    return locale.param == LocaleKind::classic ? "C" : "CommaDecimal";
}
} // namespace

INSTANTIATE_TEST_SUITE_P (Locales, ValueTextTest, ::testing::Values (LocaleKind::classic, LocaleKind::commaDecimal),
                          localeTestName);

TEST (ParameterUnits, LabelFollowsTheIdentifier)
{
    EXPECT_EQ (tavrin::parameterUnitLabel ("TUNE"), "ms");
    for (const char* id : { "BODY", "AIR", "HARMONY" })
        EXPECT_EQ (tavrin::parameterUnitLabel (id), "dB") << id;
    // The lower-case "air" shows that ids are matched exactly: it gets the percent label, not
    // AIR's "dB".
    for (const char* id : { "PLESSA", "MELODY", "MIX", "DETAIL", "HUMANIZE", "SMOOTH", "air" })
        EXPECT_EQ (tavrin::parameterUnitLabel (id), "%") << id;
}

TEST (HarmonyGain, RisesAsTheSquareUpTo036)
{
    EXPECT_EQ (tavrin::harmonyGain (0.0f), 0.0f);
    EXPECT_EQ (tavrin::harmonyGain (1.0f), 0.36f);
    // Multiplying by 0.5 is exact in float here, so strict equality holds in whatever order the
    // factors are taken; the value is about 0.09.
    EXPECT_EQ (tavrin::harmonyGain (0.5f), (0.5f * 0.36f) * 0.5f);
    EXPECT_EQ (tavrin::harmonyGain (kNaN), 0.0f);
    // +infinity gives silence, whereas the finite 3 below is limited to 1 and gives the full 0.36.
    EXPECT_EQ (tavrin::harmonyGain (kInf), 0.0f);
    EXPECT_EQ (tavrin::harmonyGain (3.0f), 0.36f);
    EXPECT_EQ (tavrin::harmonyGain (-1.0f), 0.0f);
}
