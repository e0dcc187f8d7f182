// Saved-state blocks that once crashed a host, read past a buffer or exhausted memory and time, and
// well-formed blocks of the same kinds: each is ignored or restored safely, without an exception,
// with a bounded amount of memory, and the save that follows is quick and small.

#include "tests/support/AllocationMeter.h"
#include "processor/StateXmlReader.h"
#include "tests/processor/ProcessorTestSupport.h"

#include <gtest/gtest.h>

namespace tavrin
{
namespace
{
using test::AllocationMeter;
using test::TestProcessor;

// The seed folder's path comes from the build as a macro that must expand to a string.
const juce::File stateSeeds = juce::File (TAVRIN_FUZZ_SEEDS_DIR).getChildFile ("state");

/** A restore asks for memory in proportion to the block: expat's buffer (64 kB pieces of the text,
    grown by doubling for a longer token), expat's copy of attribute values, and the tree. A block
    this system writes takes some 16 kB in all, one full-size attribute 3.3 bytes per byte of block
    (measured totals of all requests, not peaks). The bounds are a thousand times below what the
    faults asked for. */
constexpr size_t maxRestoreBytesBeyondBlock = 1 << 20;
// Leaves headroom over the measured 3.3. For a block of 4,060,000 bytes the total allowed is
// 1,048,576 + 4 * 4,060,000, about 17.3 million bytes.
constexpr size_t maxRestoreBytesPerBlockByte = 4;
// Holds only for blocks without a very long token. An attribute of megabytes needs larger single
// buffers, so the full-size attribute test checks the total alone.
constexpr size_t maxSingleRequestBytes = 256 << 10;

/** A save writes every parameter and what the restored block carried along; ours take under 1 kB. */
constexpr size_t maxSavedBytesOverRestored = 4096;

/** Far above a save's real duration (well under a millisecond), far below the minutes a fault took. */
constexpr double maxSaveMilliseconds = 1000.0;

juce::MemoryBlock savedBlock (TestProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// What one restore and the save after it did. The two memory figures cover the restore only, the
// time covers the save only, and saved is filled even when the restore threw.
struct RestoreOutcome
{
    bool threw = false;
    size_t bytes = 0, largestRequest = 0;
    juce::MemoryBlock saved;
    double saveMilliseconds = 0.0;
};

RestoreOutcome restoreAndSave (TestProcessor& processor, const juce::MemoryBlock& block)
{
    RestoreOutcome outcome;
    {
        // The meter lives in its own scope, so that the save below is not measured with the
        // restore.
        AllocationMeter meter;
        // Catching everything turns an exception into a failed expectation under the caller's
        // trace, and lets the save still run on whatever state the restore left behind.
        try
        {
            processor.setStateInformation (block.getData(), (int) block.getSize());
        }
        catch (...)
        {
            outcome.threw = true;
        }
        // Read after the catch, so a restore that threw still reports what it had asked for by
        // then.
        outcome.bytes = meter.totalBytes();
        outcome.largestRequest = meter.largestBytes();
    }

    const auto start = juce::Time::getMillisecondCounterHiRes();
    processor.getStateInformation (outcome.saved);
    outcome.saveMilliseconds = juce::Time::getMillisecondCounterHiRes() - start;
    return outcome;
}

// restoredBytes is the size of the block given to the restore, whether it was taken or ignored.
// For 1000 bytes the limits are 1,052,576 bytes requested in total, 262,144 in one request and
// 5096 saved.
void expectBounded (const RestoreOutcome& outcome, size_t restoredBytes)
{
    EXPECT_FALSE (outcome.threw);
    EXPECT_LE (outcome.bytes, maxRestoreBytesBeyondBlock + maxRestoreBytesPerBlockByte * restoredBytes);
    EXPECT_LE (outcome.largestRequest, maxSingleRequestBytes);
    EXPECT_LE (outcome.saved.getSize(), restoredBytes + maxSavedBytesOverRestored);
    EXPECT_LT (outcome.saveMilliseconds, maxSaveMilliseconds);
}

TEST (SavedStateRegression, FoundFaultsAreIgnoredWithBoundedMemoryAndASmallQuickSave)
{
    const auto findings = stateSeeds.findChildFiles (juce::File::findFiles, false, "regression-*");
    // Without a minimum, a wrong folder or lost seeds would leave the loop with nothing to do and
    // the test would pass.
    ASSERT_GE (findings.size(), 7);

    for (const auto& file : findings)
    {
        SCOPED_TRACE (file.getFileName().toStdString());
        juce::MemoryBlock block;
        ASSERT_TRUE (file.loadFileAsData (block));

        // A new processor for each file, so that a block wrongly restored cannot affect the result
        // of the next one.
        TestProcessor processor;
        test::setAll (processor.parameterTree, test::distinctValues);
        // Read back rather than taken from distinctValues, because setting a parameter snaps the
        // value to its range.
        const auto values = test::readRawValues (processor.parameterTree);
        // Must be taken before the restore: it is the reference for the byte-for-byte comparison,
        // which also shows changes outside the parameter values.
        const auto before = savedBlock (processor);

        const auto outcome = restoreAndSave (processor, block);
        expectBounded (outcome, block.getSize());
        EXPECT_EQ (test::readRawValues (processor.parameterTree), values);
        EXPECT_EQ (outcome.saved, before) << "an ignored block leaves the state exactly as it was";
    }
}

juce::String param (const char* id, const char* value)
{
    return juce::String ("<PARAM id=\"") + id + "\" value=\"" + value + "\"/>";
}

// One PARAM for each parameter, all 0 but MIX at 0.25. distinctValues gives MIX 0.777, so reading
// MIX alone tells a restored block from an ignored one.
juce::String allParameters()
{
    juce::String children;
    for (const auto* id : test::allParameterIds)
        children += param (id, juce::String (id) == "MIX" ? "0.25" : "0");
    return children;
}

// Overwrites the length field, bytes 4 to 7, lowest byte first: 100000 becomes a0 86 01 00. The
// block keeps its real size, so the header can promise more text than follows. The block must have
// at least 8 bytes; it is passed by value, so the caller's copy stays as it was.
juce::MemoryBlock withLength (juce::MemoryBlock block, uint32_t length)
{
    auto* bytes = static_cast<uint8_t*> (block.getData());
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = (uint8_t) (length >> (8 * i));
    return block;
}

/** Elements nested depth deep, the root included, each the only child of the one above. */
juce::MemoryBlock nestedTo (int depth)
{
    // The root and the innermost <a/> account for two levels, hence depth - 2 open tags. Depth 4
    // gives Parameters, a, a, a. The PARAM elements are siblings on the second level and add no
    // depth.
    return test::stateWithChildren (allParameters() + juce::String::repeatedString ("<a>", depth - 2)
                                    + "<a/>" + juce::String::repeatedString ("</a>", depth - 2));
}

juce::MemoryBlock withUnknownElements (int count)
{
    return test::stateWithChildren (allParameters() + juce::String::repeatedString ("<X/>", count));
}

// The number in each name keeps the names distinct; XML forbids repeating an attribute on an
// element, and such a block would be refused for that instead of for its count.
juce::MemoryBlock withAttributes (int count)
{
    juce::String attributes;
    for (int i = 0; i < count; ++i)
        attributes << " a" << i << "=\"" << i << "\"";
    return test::stateWithChildren (allParameters() + "<X" + attributes + "/>");
}

// restores says whether the block must be taken, in which case MIX becomes 0.25, or ignored, in
// which case it stays 0.777.
struct KindCase
{
    const char* name;
    juce::MemoryBlock block;
    bool restores;
};

std::vector<KindCase> kindCases()
{
    const auto full = allParameters();
    // The replacement works only while its text matches exactly what allParameters wrote for MIX;
    // otherwise the first case would keep a valid MIX and be restored.
    const auto withoutMix = full.replace (param ("MIX", "0.25"), "");
    // The root and the parameters count towards the limit too. Were it 100, fourteen parameters
    // would leave 100 - 1 - 14 = 85 unknown elements.
    const auto elementsBesideParameters = maxStateElements - 1 - (int) test::allParameterIds.size();

    // Limits are tested in pairs, at the limit and one beyond, so a check that is off by one fails
    // on one side. The case without parameters fills the limit exactly with its root and unknown
    // elements; adding the missing parameters then takes it over.
    return {
        { "an attribute named base64: on a parameter is no value", test::stateWithChildren (withoutMix
              + "<PARAM id=\"MIX\" base64:value=\"666666660.3\"/>"), false },
        { "a base64: size that overflows, on an unknown child", test::stateWithChildren (full
              + "<EXTRA base64:blob=\"18446744073709551615.\"/>"), true },
        { "an over-long length before a reference at the end of the text",
              withLength (test::wrapXmlText ("<Parameters>" + full + "&"), 100000), false },
        { "an over-long length before a numeric reference at the end", withLength (test::wrapXmlText ("<a>&<a>&#x3;"), 4000), false },
        { "a reference to a control character", test::stateWithChildren (full + "<X note=\"&#3;\"/>"), false },
        { "an undefined entity", test::stateWithChildren (full + "<X note=\"&bomb;\"/>"), false },
        { "an internal entity in a document type", test::wrapXmlText ("<!DOCTYPE Parameters [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
              "<Parameters>" + full + "<X note=\"&b;\"/></Parameters>"), false },
        { "nesting as deep as allowed", nestedTo (maxStateDepth), true },
        { "nesting one deeper", nestedTo (maxStateDepth + 1), false },
        { "as many elements as allowed", withUnknownElements (elementsBesideParameters), true },
        { "one element more", withUnknownElements (elementsBesideParameters + 1), false },
        { "as many elements as allowed before the missing parameters are added",
              test::stateWithChildren (juce::String::repeatedString ("<X/>", maxStateElements - 1)), false },
        { "as many attributes as allowed", withAttributes (maxStateAttributesPerElement), true },
        { "one attribute more", withAttributes (maxStateAttributesPerElement + 1), false },
        { "a million nested elements", test::wrapXmlText ("<Parameters>" + juce::String::repeatedString ("<a>", 1000000)), false },
    };
}

TEST (SavedStateRegression, BlocksOfTheFaultsKindsAreIgnoredOrRestoredSafely)
{
    for (const auto& c : kindCases())
    {
        SCOPED_TRACE (c.name);
        TestProcessor processor;
        test::setAll (processor.parameterTree, test::distinctValues);

        const auto outcome = restoreAndSave (processor, c.block);
        // The million nested elements make a block of 3,000,021 bytes, for which about 13 million
        // bytes in total are allowed, but still no single request above 256 kB.
        expectBounded (outcome, c.block.getSize());
        EXPECT_EQ (processor.parameterTree.getRawParameterValue ("MIX")->load(), c.restores ? 0.25f : 0.777f);
    }
}

// JUCE's own conversion from XML to a value tree decodes attributes with this prefix into binary
// data. Here the prefix and the text must come out of a save unchanged.
TEST (SavedStateRegression, Base64AttributesAreCarriedAsPlainText)
{
    TestProcessor processor;
    const auto block = test::stateWithChildren (allParameters() + "<EXTRA id=\"X\" base64:blob=\"666666660.3\"/>");
    processor.setStateInformation (block.getData(), (int) block.getSize());
    // Shows that the block was restored; otherwise a missing attribute below could just mean that
    // the whole block was ignored.
    ASSERT_EQ (processor.parameterTree.getRawParameterValue ("MIX")->load(), 0.25f);

    const auto saved = savedBlock (processor);
    // Skips the 8 header bytes and leaves out the zero byte at the end: a saved block of 509 bytes
    // holds 500 bytes of text.
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (saved.getData()) + 8, (int) saved.getSize() - 9);
    EXPECT_TRUE (text.contains ("<EXTRA id=\"X\" base64:blob=\"666666660.3\"/>")) << text;
}

TEST (SavedStateRegression, AFullSizeCarriedAttributeRestoresAndSavesInProportion)
{
    // Nearly the largest block accepted: one child carries 4 MB of text full of references.
    TestProcessor processor;
    // Each repeat is 14 bytes of XML, 4,060,000 in all, and stands for three characters, a, & and
    // the euro sign.
    const auto carried = juce::String::repeatedString ("a&amp;&#x20ac;", 290000);
    const auto block = test::stateWithChildren (allParameters() + "<EXTRA note=\"" + carried + "\"/>");
    ASSERT_LE (block.getSize(), (size_t) maxStateBlockSize);

    AllocationMeter meter;
    processor.setStateInformation (block.getData(), (int) block.getSize());
    // Must be read before the save, since the meter is still alive then and would count the save's
    // requests as well.
    const auto restoreBytes = meter.totalBytes();
    // An ignored block would meet the memory and time bounds with ease, so the restore has to be
    // proved first.
    ASSERT_EQ (processor.parameterTree.getRawParameterValue ("MIX")->load(), 0.25f);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto saved = savedBlock (processor);
    const auto saveMilliseconds = juce::Time::getMillisecondCounterHiRes() - start;

    EXPECT_LE (restoreBytes, maxRestoreBytesBeyondBlock + maxRestoreBytesPerBlockByte * block.getSize());
    EXPECT_LE (saved.getSize(), block.getSize() + maxSavedBytesOverRestored);
    EXPECT_LT (saveMilliseconds, maxSaveMilliseconds);
}

TEST (SavedStateRegression, RunningOutOfMemoryWhileReadingIgnoresTheBlock)
{
    // A 3.6 MB attribute needs buffers of megabytes, in expat and in JUCE's string that keeps it.
    TestProcessor processor;
    test::setAll (processor.parameterTree, test::distinctValues);
    const auto values = test::readRawValues (processor.parameterTree);
    const auto block = test::stateWithChildren (allParameters() + "<EXTRA note=\""
                                                + juce::String::repeatedString ("a&amp;", 600000) + "\"/>");

    using Requests = test::AllocationRefusal::Requests;
    // Each pair gives the largest request still granted and the kind of request refused above it.
    // The 3 MB limit lies between the attribute's 3.6 MB as written and its 1.2 MB once decoded,
    // so it fails at another point than the 64 kB one.
    const std::pair<size_t, Requests> refusals[] { { 64 << 10, Requests::all }, { 3 << 20, Requests::all },
                                                   { 64 << 10, Requests::operatorNewOnly }, { 16, Requests::operatorNewOnly } };

    // One processor serves all the rounds: each must leave the values untouched, so the next
    // starts from the same state.
    for (const auto& [largestGranted, refused] : refusals)
    {
        SCOPED_TRACE (juce::String (largestGranted) + (refused == Requests::all ? " all" : " new only"));
        bool threw = false;
        {
            // Only the restore runs under the refusal. The trace text is built before it and the
            // expectations run after it, as they may need memory themselves.
            test::AllocationRefusal refusal (largestGranted, refused);
            try
            {
                processor.setStateInformation (block.getData(), (int) block.getSize());
            }
            catch (...)
            {
                // Only sets a flag, because memory is still being refused here.
                threw = true;
            }
        }
        EXPECT_FALSE (threw);
        EXPECT_EQ (test::readRawValues (processor.parameterTree), values);
    }
}

} // namespace
} // namespace tavrin
