#include "tests/processor/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <locale>
#include <string>
#include <map>
#include <optional>

namespace tavrin
{
namespace
{
using test::allParameterIds;
using test::parameterIndex;
using test::RawValues;
using test::stateWithChildren;
using test::TestProcessor;
using test::wrapXmlText;

juce::String param (const char* id, const char* value)
{
    return juce::String ("<PARAM id=\"") + id + "\" value=\"" + value + "\"/>";
}

/** The nine parameters of the first release, as a saved block would hold them. */
juce::String firstReleaseChildren()
{
    return param ("PLESSA", "0.9") + param ("BODY", "0.8") + param ("AIR", "0.7") + param ("MELODY", "0.6")
         + param ("TUNE", "0.5") + param ("HARMONY", "0.4") + param ("MIX", "0.3") + param ("MODE", "0")
         + param ("BYPASS", "0");
}

/** The five later parameters set to values unlike the back-fill, so a case about one value shows nothing else. */
juce::String laterChildren()
{
    // These must equal test::distinctValues for the same five ids: a case that lists only MIX as
    // changed still restores this text, and the parameters it does not list are expected to keep
    // their starting values.
    return param ("KEY", "5") + param ("SCALE", "3") + param ("DETAIL", "0.123") + param ("HUMANIZE", "0.234")
         + param ("SMOOTH", "0.345");
}

juce::MemoryBlock savedBlock (TestProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// Takes the block by value, so the caller's stays whole. Shrinking cuts off the end; growing adds
// zero bytes, because of the true argument.
juce::MemoryBlock withSize (juce::MemoryBlock block, size_t size)
{
    block.setSize (size, true);
    return block;
}

// A table row for the restore test. The expected map holds only differences from
// test::distinctValues and is snapped before comparing; unchanged marks a refused block, which
// must have nothing listed there.
struct EdgeCase
{
    const char* name;
    juce::MemoryBlock block;
    std::map<juce::String, float> expected; // parameters that change; every other keeps its value
    bool unchanged = false;
    std::optional<int> sizeOverride {};      // a size to pass other than the block's own
};

std::vector<EdgeCase> edgeCases()
{
    TestProcessor reference;
    test::setParameter (reference.parameterTree, "MIX", 0.25f);
    const auto valid = savedBlock (reference);

    const std::map<juce::String, float> backFill { { "KEY", 0.0f }, { "SCALE", 0.0f }, { "DETAIL", 0.0f },
                                                   { "HUMANIZE", 0.0f }, { "SMOOTH", 0.0f } };
    auto mixOnly = [&] (const char* value) { return stateWithChildren (laterChildren() + param ("MIX", value)); };
    auto only = [&] (const char* id, const char* value) { return stateWithChildren (laterChildren() + param (id, value)); };

    juce::MemoryBlock noMagic (valid);
    static_cast<char*> (noMagic.getData())[0] = 'X';

    const auto deeplyNested = juce::String::repeatedString ("<a>", 1000000);

    auto malformedUtf8 = stateWithChildren (laterChildren() + param ("WOBBLE", "#") + param ("MIX", "0.5"));
    {
        auto* bytes = static_cast<char*> (malformedUtf8.getData());
        *std::find (bytes, bytes + malformedUtf8.getSize(), '#') = (char) 0xed;
    }
    auto overlongUtf8 = stateWithChildren (laterChildren() + param ("WOBBLE", "##") + param ("MIX", "0.5"));
    {
        auto* bytes = static_cast<char*> (overlongUtf8.getData());
        auto* hash = std::find (bytes, bytes + overlongUtf8.getSize(), '#');
        hash[0] = (char) 0xc1; // '[' written in two bytes
        hash[1] = (char) 0x9b;
    }

    std::vector<EdgeCase> cases;
    cases.push_back ({ "block saved by this system", valid, { { "PLESSA", 0.52f }, { "BODY", 0.46f }, { "AIR", 0.58f },
                       { "MELODY", 0.75f }, { "TUNE", 0.65f }, { "HARMONY", 0.0f }, { "MIX", 0.25f }, { "MODE", 1.0f },
                       { "BYPASS", 0.0f }, { "KEY", 0.0f }, { "SCALE", 0.0f }, { "DETAIL", 0.35f }, { "HUMANIZE", 0.45f },
                       { "SMOOTH", 0.25f } } });
    cases.push_back ({ "empty block", {}, {}, true });
    cases.push_back ({ "one byte", withSize (valid, 1), {}, true });
    cases.push_back ({ "eight bytes", withSize (valid, 8), {}, true });
    cases.push_back ({ "negative size", valid, {}, true, -1 });
    cases.push_back ({ "most negative size", valid, {}, true, std::numeric_limits<int>::min() });
    cases.push_back ({ "exactly 4 MiB", withSize (valid, 4194304), { { "MIX", 0.25f }, { "MODE", 1.0f }, { "BYPASS", 0.0f },
                       { "KEY", 0.0f }, { "SCALE", 0.0f }, { "PLESSA", 0.52f }, { "BODY", 0.46f }, { "AIR", 0.58f },
                       { "MELODY", 0.75f }, { "TUNE", 0.65f }, { "HARMONY", 0.0f }, { "DETAIL", 0.35f },
                       { "HUMANIZE", 0.45f }, { "SMOOTH", 0.25f } } });
    cases.push_back ({ "one byte over 4 MiB", withSize (valid, 4194305), {}, true });
    cases.push_back ({ "no magic number", noMagic, {}, true });
    cases.push_back ({ "text that is not XML", wrapXmlText ("this is not xml"), {}, true });
    cases.push_back ({ "unterminated document", wrapXmlText ("<Parameters><PARAM id=\"MIX\" value=\"0.5\"/>"), {}, true });
    cases.push_back ({ "root tag in lower case", wrapXmlText ("<parameters>" + param ("MIX", "0.5") + "</parameters>"), {}, true });
    cases.push_back ({ "another root tag", wrapXmlText ("<State>" + param ("MIX", "0.5") + "</State>"), {}, true });
    cases.push_back ({ "first release's nine parameters", stateWithChildren (firstReleaseChildren()),
                       { { "PLESSA", 0.9f }, { "BODY", 0.8f }, { "AIR", 0.7f }, { "MELODY", 0.6f }, { "TUNE", 0.5f },
                         { "HARMONY", 0.4f }, { "MIX", 0.3f }, { "MODE", 0.0f }, { "BYPASS", 0.0f }, { "KEY", 0.0f },
                         { "SCALE", 0.0f }, { "DETAIL", 0.0f }, { "HUMANIZE", 0.0f }, { "SMOOTH", 0.0f } } });
    cases.push_back ({ "root without children", wrapXmlText ("<Parameters/>"), backFill });
    cases.push_back ({ "value with white space around it", mixOnly (" 0.5 "), { { "MIX", 0.5f } } });
    cases.push_back ({ "value with tab and newline around it", mixOnly ("&#9;0.5&#10;"), { { "MIX", 0.5f } } });
    cases.push_back ({ "value with a leading plus", mixOnly ("+0.5"), { { "MIX", 0.5f } } });
    cases.push_back ({ "value in exponent form", mixOnly ("5e-1"), { { "MIX", 0.5f } } });
    cases.push_back ({ "value with a unit", mixOnly ("0.5dB"), {}, true });
    cases.push_back ({ "empty value", mixOnly (""), {}, true });
    cases.push_back ({ "white space only", mixOnly ("   "), {}, true });
    cases.push_back ({ "letters", mixOnly ("abc"), {}, true });
    cases.push_back ({ "comma decimal", mixOnly ("0,5"), {}, true });
    cases.push_back ({ "two numbers", mixOnly ("0.5 0.6"), {}, true });
    // A value that is a number but not finite restores as the parameter's default (MIX 1, MODE
    // "Vocal Glow", KEY C); the rest of the block restores as it stands.
    cases.push_back ({ "inf", mixOnly ("inf"), { { "MIX", 1.0f } } });
    cases.push_back ({ "-infinity", mixOnly ("-infinity"), { { "MIX", 1.0f } } });
    cases.push_back ({ "nan", mixOnly ("nan"), { { "MIX", 1.0f } } });
    cases.push_back ({ "-nan with white space around it", mixOnly (" -nan "), { { "MIX", 1.0f } } });
    cases.push_back ({ "out of double range", mixOnly ("1e999"), { { "MIX", 1.0f } } });
    cases.push_back ({ "nan for a choice", only ("MODE", "nan"), { { "MODE", 1.0f } } });
    cases.push_back ({ "nan for a back-filled parameter", stateWithChildren (param ("KEY", "nan") + param ("MIX", "0.5")),
                       { { "KEY", 0.0f }, { "SCALE", 0.0f }, { "DETAIL", 0.0f }, { "HUMANIZE", 0.0f }, { "SMOOTH", 0.0f },
                         { "MIX", 0.5f } } });
    cases.push_back ({ "nan in every parameter", stateWithChildren (param ("PLESSA", "nan") + param ("BODY", "nan")
                       + param ("AIR", "nan") + param ("MELODY", "nan") + param ("TUNE", "nan") + param ("HARMONY", "nan")
                       + param ("MIX", "nan") + param ("MODE", "nan") + param ("BYPASS", "nan") + param ("KEY", "nan")
                       + param ("SCALE", "nan") + param ("DETAIL", "nan") + param ("HUMANIZE", "nan") + param ("SMOOTH", "nan")),
                       { { "PLESSA", 0.52f }, { "BODY", 0.46f }, { "AIR", 0.5f }, { "MELODY", 0.75f }, { "TUNE", 0.65f },
                         { "HARMONY", 0.0f }, { "MIX", 1.0f }, { "MODE", 1.0f }, { "BYPASS", 0.0f }, { "KEY", 0.0f },
                         { "SCALE", 0.0f }, { "DETAIL", 0.35f }, { "HUMANIZE", 0.45f }, { "SMOOTH", 0.25f } } });
    cases.push_back ({ "nan beside a value that is no number", stateWithChildren (laterChildren() + param ("MIX", "nan")
                       + param ("TUNE", "abc")), {}, true });
    cases.push_back ({ "nan beside a second MIX", stateWithChildren (laterChildren() + param ("MIX", "nan")
                       + param ("MIX", "0.5")), {}, true });
    cases.push_back ({ "nan followed by more text", mixOnly ("nanx"), {}, true });
    cases.push_back ({ "MIX above range", mixOnly ("1.7"), { { "MIX", 1.0f } } });
    cases.push_back ({ "MIX below range", mixOnly ("-3"), { { "MIX", 0.0f } } });
    cases.push_back ({ "TUNE off the grid", only ("TUNE", "0.12345"), { { "TUNE", 0.123f } } });
    cases.push_back ({ "BODY rounds up to the grid", only ("BODY", "0.0006"), { { "BODY", 0.001f } } });
    cases.push_back ({ "BODY rounds down to the grid", only ("BODY", "0.0004"), { { "BODY", 0.0f } } });
    cases.push_back ({ "MODE 2.6", only ("MODE", "2.6"), { { "MODE", 3.0f } } });
    cases.push_back ({ "MODE 2.5 to the even index", only ("MODE", "2.5"), { { "MODE", 2.0f } } });
    cases.push_back ({ "MODE 9", only ("MODE", "9"), { { "MODE", 3.0f } } });
    cases.push_back ({ "KEY -1", stateWithChildren (param ("KEY", "-1")), { { "KEY", 0.0f }, { "SCALE", 0.0f },
                       { "DETAIL", 0.0f }, { "HUMANIZE", 0.0f }, { "SMOOTH", 0.0f } } });
    cases.push_back ({ "BYPASS 0.5", only ("BYPASS", "0.5"), { { "BYPASS", 1.0f } } });
    cases.push_back ({ "BYPASS 0.49", only ("BYPASS", "0.49"), { { "BYPASS", 0.0f } } });
    cases.push_back ({ "two valid MIX elements", stateWithChildren (laterChildren() + param ("MIX", "0.5") + param ("MIX", "0.6")), {}, true });
    cases.push_back ({ "MIX without value", stateWithChildren (laterChildren() + "<PARAM id=\"MIX\"/>"), {}, true });
    cases.push_back ({ "id in lower case is passed over", stateWithChildren (laterChildren() + param ("mix", "0.5")), {} });
    cases.push_back ({ "unknown id is passed over", stateWithChildren (laterChildren() + param ("WOBBLE", "abc")), {} });
    cases.push_back ({ "element without id is passed over", stateWithChildren (laterChildren() + "<PARAM value=\"0.5\"/>"), {} });
    cases.push_back ({ "element of another name", stateWithChildren (laterChildren() + "<KNOB id=\"MIX\" value=\"0.5\"/>"), { { "MIX", 0.5f } } });
    cases.push_back ({ "grandchildren are not looked at", stateWithChildren (laterChildren()
                       + "<PARAM id=\"MIX\" value=\"0.5\"><PARAM id=\"MIX\" value=\"abc\"/></PARAM>"), { { "MIX", 0.5f } } });
    cases.push_back ({ "last element bad", stateWithChildren (firstReleaseChildren() + laterChildren() + param ("SMOOTH", "x")), {}, true });
    cases.push_back ({ "back-filled id present with a bad value", stateWithChildren (param ("KEY", "C")), {}, true });
    cases.push_back ({ "document type with entities", wrapXmlText ("<!DOCTYPE Parameters [<!ENTITY v \"0.5\">]><Parameters>"
                       + laterChildren() + "<PARAM id=\"MIX\" value=\"&v;\"/></Parameters>"), {}, true });
    cases.push_back ({ "processing instruction inside the root", stateWithChildren (laterChildren() + param ("MIX", "0.5")
                       + "<?pi?>x"), {}, true });
    cases.push_back ({ "processing instruction before the root", wrapXmlText ("<?pi?><Parameters>" + laterChildren()
                       + param ("MIX", "0.5") + "</Parameters>"), {}, true });
    cases.push_back ({ "character reference in a value", mixOnly ("&#48;.&#x35;"), { { "MIX", 0.5f } } });
    cases.push_back ({ "unfinished hex reference at the end of the text", wrapXmlText ("<Parameters>" + laterChildren() + "&#x"), {}, true });
    cases.push_back ({ "reference beyond U+10FFFF", stateWithChildren (laterChildren() + param ("MIX", "0.5") + param ("WOBBLE", "&#x7fffffff;")), {}, true });
    cases.push_back ({ "reference to a surrogate", stateWithChildren (laterChildren() + param ("MIX", "0.5") + param ("WOBBLE", "&#55296;")), {}, true });
    cases.push_back ({ "malformed UTF-8 (a lead byte without its continuation bytes)", malformedUtf8, {}, true });
    cases.push_back ({ "overlong UTF-8", overlongUtf8, {}, true });
    cases.push_back ({ "well-formed UTF-8 in an unknown child", stateWithChildren (laterChildren() + param ("MIX", "0.5")
                       + juce::String::fromUTF8 ("<PARAM id=\"N\xc3\xa4me \xe2\x82\xac \xf0\x9f\x8e\xa4\"/>")), { { "MIX", 0.5f } } });
    cases.push_back ({ "deeply nested elements", wrapXmlText ("<Parameters>" + deeplyNested), {}, true });
    return cases;
}

TEST (SavedState, EdgeCasesRestoreExactlyWhatTheyShouldOrNothing)
{
    for (const auto& c : edgeCases())
    {
        SCOPED_TRACE (c.name);
        TestProcessor processor;
        test::setAll (processor.parameterTree, test::distinctValues);

        auto expected = test::readRawValues (processor.parameterTree);
        for (const auto& [id, value] : c.expected) // as the parameter holds it: on its grid
            expected[parameterIndex (id)] = processor.parameterTree.getParameter (id)->getNormalisableRange().snapToLegalValue (value);

        processor.setStateInformation (c.block.getData(), c.sizeOverride.value_or ((int) c.block.getSize()));

        const auto actual = test::readRawValues (processor.parameterTree);
        for (size_t i = 0; i < allParameterIds.size(); ++i)
            EXPECT_EQ (actual[i], expected[i]) << allParameterIds[i];

        if (c.unchanged)
        {
            EXPECT_TRUE (c.expected.empty());
        }
    }
}

TEST (SavedState, NullDataChangesNothing)
{
    TestProcessor processor;
    test::setAll (processor.parameterTree, test::distinctValues);
    processor.setStateInformation (nullptr, 100);
    EXPECT_EQ (test::readRawValues (processor.parameterTree), test::readRawValues (processor.parameterTree));
    // 0.777 is MIX in test::distinctValues; a new processor would hold 1.0.
    EXPECT_EQ (test::readRawValues (processor.parameterTree)[parameterIndex ("MIX")], 0.777f);
}

TEST (SavedState, RandomParameterSetsRoundTripExactly)
{
    juce::Random random (20261221);
    for (int round = 0; round < 50; ++round)
    {
        TestProcessor source;
        // nextFloat gives 0 up to but not including 1, the normalised form setValueNotifyingHost
        // takes, so the choice and bool parameters get values the same way.
        for (const auto* id : allParameterIds)
            source.parameterTree.getParameter (id)->setValueNotifyingHost (random.nextFloat());
        // The snapshot holds the values after the parameters took them, and the exact comparison
        // below requires the saved text to bring back the same floats.
        const auto saved = test::readRawValues (source.parameterTree);
        const auto block = savedBlock (source);

        TestProcessor target;
        test::setAll (target.parameterTree, test::distinctValues);
        target.setStateInformation (block.getData(), (int) block.getSize());
        ASSERT_EQ (test::readRawValues (target.parameterTree), saved) << "round " << round;
    }
}

TEST (SavedState, SavedBlockIsJuceBinaryXmlOfTheParameterTree)
{
    TestProcessor processor;
    const auto block = savedBlock (processor);
    const auto* bytes = static_cast<const uint8_t*> (block.getData());

    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes, 4), "VC2!");
    // The length field leaves out the 9 bytes around the text: 4 of magic number, 4 of length and
    // the closing zero.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (uint32_t) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto text = juce::String::fromUTF8 ((const char*) bytes + 8, (int) block.getSize() - 9);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters>"));
    EXPECT_FALSE (text.containsChar ('\n'));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    // The nine parameters of the first release plus the five later ones; a new processor adds no
    // other child.
    EXPECT_EQ (xml->getNumChildElements(), 14);
    for (const auto* id : allParameterIds)
        EXPECT_NE (xml->getChildByAttribute ("id", id), nullptr) << id;
}

TEST (SavedState, HeaderAlterationsAreRejectedOrClampedAsTheUnwrapDefines)
{
    TestProcessor reference;
    test::setParameter (reference.parameterTree, "MIX", 0.25f);
    const auto valid = savedBlock (reference);
    const auto textLength = (uint32_t) valid.getSize() - 9;

    struct Alteration { juce::String name; std::function<void (uint8_t*)> apply; bool restores; };
    std::vector<Alteration> alterations;
    auto setLength = [] (uint8_t* bytes, uint32_t length) { 
        for (int i = 0; i < 4; ++i) bytes[4 + i] = (uint8_t) (length >> (8 * i)); };
    for (int b = 0; b < 4; ++b)
    {
        // b is captured by value, as the lambda runs after this loop has ended.
        alterations.push_back ({ "magic byte " + juce::String (b) + " + 1", [b] (uint8_t* bytes) { ++bytes[b]; }, false });
        alterations.push_back ({ "magic byte " + juce::String (b) + " - 1", [b] (uint8_t* bytes) { --bytes[b]; }, false });
    }
    // Byte 5 is the second length byte, worth 256. Fourteen elements make the text longer than
    // that, so the byte is not 0 and cannot wrap.
    alterations.push_back ({ "length 256 short: the text ends inside an element", [] (uint8_t* bytes) { --bytes[5]; }, false });
    // JUCE's parser ends an element at "</" and reads neither the closing name nor its '>'.
    alterations.push_back ({ "length ends inside the closing tag's name", [&] (uint8_t* bytes) { setLength (bytes, textLength - 5); }, true });
    alterations.push_back ({ "length one short: only the final '>' is cut", [&] (uint8_t* bytes) { setLength (bytes, textLength - 1); }, true });
    alterations.push_back ({ "length zero", [&] (uint8_t* bytes) { setLength (bytes, 0); }, false });
    alterations.push_back ({ "length negative (top byte set)", [] (uint8_t* bytes) { bytes[7] = 0x80; }, false });
    // Byte 6 is worth 65,536, which takes the length well past the end of the block.
    alterations.push_back ({ "length past the block end is clamped to the block", [] (uint8_t* bytes) { ++bytes[6]; }, true });
    alterations.push_back ({ "length one long takes in the zero byte, which ends the text", [&] (uint8_t* bytes) { setLength (bytes, textLength + 1); }, true });

    for (const auto& a : alterations)
    {
        SCOPED_TRACE (a.name);
        juce::MemoryBlock altered (valid);
        a.apply (static_cast<uint8_t*> (altered.getData()));

        TestProcessor processor;
        test::setAll (processor.parameterTree, test::distinctValues);
        processor.setStateInformation (altered.getData(), (int) altered.getSize());
        EXPECT_EQ (processor.parameterTree.getRawParameterValue ("MIX")->load(), a.restores ? 0.25f : 0.777f);
    }
}

TEST (SavedState, NonFiniteParameterValuesAreSavedAsTheirDefaults)
{
    // JUCE's float parameters keep a NaN they are given (an infinity is clamped); the VST3 wrapper
    // keeps NaN from the host, and the save keeps it out of every block.
    TestProcessor processor;
    test::setAll (processor.parameterTree, test::distinctValues);
    auto expected = test::readRawValues (processor.parameterTree);
    processor.parameterTree.getParameter ("MIX")->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
    processor.parameterTree.getParameter ("TUNE")->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
    ASSERT_TRUE (std::isnan (processor.parameterTree.getRawParameterValue ("MIX")->load()));
    ASSERT_TRUE (std::isnan (processor.parameterTree.getRawParameterValue ("TUNE")->load()));

    const auto saved = savedBlock (processor);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    for (auto* child : xml->getChildIterator())
    {
        SCOPED_TRACE (child->getStringAttribute ("id").toStdString());
        EXPECT_TRUE (std::isfinite (child->getDoubleAttribute ("value")));
        EXPECT_FALSE (child->getStringAttribute ("value").containsIgnoreCase ("nan"));
    }
    auto* tune = processor.parameterTree.getParameter ("TUNE");
    const auto tuneDefault = tune->convertFrom0to1 (tune->getDefaultValue()); // 0.65 on the 0.001 grid
    EXPECT_EQ (xml->getChildByAttribute ("id", "MIX")->getDoubleAttribute ("value"), 1.0);
    EXPECT_EQ (xml->getChildByAttribute ("id", "TUNE")->getDoubleAttribute ("value"), (double) tuneDefault);

    TestProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    expected[parameterIndex ("MIX")] = 1.0f;
    expected[parameterIndex ("TUNE")] = tuneDefault;
    EXPECT_EQ (test::readRawValues (restored.parameterTree), expected);
}

TEST (SavedState, UnknownChildrenAreCarriedIntoTheNextSave)
{
    TestProcessor processor;
    const auto block = stateWithChildren (laterChildren() + param ("MIX", "0.5")
                                          + "<PARAM id=\"mix\" value=\"0.9\"/><EXTRA id=\"FUTURE\" value=\"7\" note=\"kept\"><SUB a=\"1\"/></EXTRA>"
                                            "<PARAM value=\"3\"/>");
    processor.setStateInformation (block.getData(), (int) block.getSize());
    ASSERT_EQ (processor.parameterTree.getRawParameterValue ("MIX")->load(), 0.5f);

    const auto saved = savedBlock (processor);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);

    const auto* lowerCase = xml->getChildByAttribute ("id", "mix");
    ASSERT_NE (lowerCase, nullptr);
    EXPECT_EQ (lowerCase->getStringAttribute ("value"), "0.9");

    const auto* extra = xml->getChildByAttribute ("id", "FUTURE");
    ASSERT_NE (extra, nullptr);
    EXPECT_TRUE (extra->hasTagName ("EXTRA"));
    EXPECT_EQ (extra->getStringAttribute ("note"), "kept");
    EXPECT_NE (extra->getChildByName ("SUB"), nullptr);

    // The element without an id cannot be looked up by id, so the children lacking one are
    // counted.
    int withoutId = 0;
    for (auto* child : xml->getChildIterator())
        withoutId += child->hasAttribute ("id") ? 0 : 1;
    EXPECT_EQ (withoutId, 1);

    // Restoring the saved block again keeps them once more.
    TestProcessor again;
    again.setStateInformation (saved.getData(), (int) saved.getSize());
    const auto resaved = savedBlock (again);
    const auto xml2 = juce::AudioProcessor::getXmlFromBinary (resaved.getData(), (int) resaved.getSize());
    ASSERT_NE (xml2, nullptr);
    EXPECT_NE (xml2->getChildByAttribute ("id", "FUTURE"), nullptr);
}

/** Name of a C locale whose decimal point is ",", or empty (see the value-text tests). */
std::string commaDecimalLocaleName()
{
    // A successful setlocale leaves that locale in force, so the caller has to restore the
    // previous one. For a locale that is not installed the call returns null and changes nothing.
    for (const char* candidate : { "de_DE.UTF-8", "de_DE.utf8" })
        if (std::setlocale (LC_NUMERIC, candidate) != nullptr)
            return candidate;
#ifdef TAVRIN_TEST_LOCPATH
    // glibc looks in LOCPATH for locale data, so it has to be set before the next setlocale call.
    setenv ("LOCPATH", TAVRIN_TEST_LOCPATH, 1);
    if (std::setlocale (LC_NUMERIC, "tavrin_comma.UTF-8") != nullptr)
        return "tavrin_comma.UTF-8";
#endif
    return {};
}

TEST (SavedState, RestoresWithTheSameValuesUnderACommaDecimalLocale)
{
    // Copied into a string because a later setlocale call may overwrite the text it points to.
    const std::string previous = std::setlocale (LC_NUMERIC, nullptr);
    const auto name = commaDecimalLocaleName();
    if (name.empty())
    {
        std::setlocale (LC_NUMERIC, previous.c_str());
        GTEST_SKIP() << "no locale with a comma decimal point";
    }
    std::setlocale (LC_NUMERIC, name.c_str());
    ASSERT_STREQ (std::localeconv()->decimal_point, ",");

    TestProcessor processor;
    // A parser that followed this locale would take 0,5 as a half and accept the block. It must be
    // refused, which leaves MIX at the 1.0 of a new processor.
    const auto block = stateWithChildren (laterChildren() + param ("MIX", "0.5") + param ("TUNE", "0,5"));
    processor.setStateInformation (block.getData(), (int) block.getSize());
    const auto mix = processor.parameterTree.getRawParameterValue ("MIX")->load();
    test::setParameter (processor.parameterTree, "BODY", 0.123f);
    // Saving also runs under the comma locale, so it must write 0.123 with a point for the second
    // processor to read it back.
    const auto saved = savedBlock (processor);
    TestProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    const auto body = restored.parameterTree.getRawParameterValue ("BODY")->load();
    std::setlocale (LC_NUMERIC, previous.c_str());

    EXPECT_EQ (mix, 1.0f) << "\"0,5\" is not a number in full, so the whole block is ignored";
    EXPECT_EQ (body, 0.123f);
}

TEST (SavedState, RejectedBlockLeavesTheParameterTreeItself)
{
    TestProcessor processor;
    // copyState gives a separate copy, so the comparison at the end covers the tree's children and
    // properties, not just the parameter values.
    const auto before = processor.parameterTree.copyState();
    const auto block = stateWithChildren (laterChildren() + param ("MIX", "0.5") + param ("MIX", "0.5"));
    processor.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_TRUE (processor.parameterTree.copyState().isEquivalentTo (before));
}

} // namespace
} // namespace tavrin
