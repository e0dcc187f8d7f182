// The restore reads saved states with expat since JUCE's XML parser was found to over-read and its
// value-tree conversion to decode attributes of any declared size. These tests compare the reading
// with the old one (LegacyStateReader) on inputs that the old one reads safely: the hand-made and
// regression seeds of the state fuzzer and thousands of states this system saves. (The minimised
// corpus is left out: it is grown by fuzzing the new reader, and holds inputs on which the old one
// over-reads or allocates what a base64: attribute declares.)

#include "tests/processor/LegacyStateReader.h"
#include "tests/processor/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace tavrin
{
namespace
{
using test::TestProcessor;

const juce::File seedsFolder { TAVRIN_FUZZ_SEEDS_DIR };

/** Inputs on which the old reader itself fails (over-reads, or decodes a base64: attribute of the
    size that its text declares, here 667 MB): not compared. SavedStateRegressionTest checks them. */
const std::set<juce::String> oldReaderFaults { "regression-bad-alloc", "regression-huge-carried-attribute",
                                               "regression-overread-found", "regression-overread-minimal",
                                               "regression-save-hang", "base64-carried", "base64-value" };

/** Seeds that the two readers read differently on purpose, with what the new reading gives. */
struct DeliberateDifference
{
    const char* why;
    bool restores;
};

const std::map<juce::String, DeliberateDifference> deliberateDifferences {
    { "after-root", { "nothing after the root element is read, so no pattern there can refuse the block", true } },
    { "control-reference", { "a reference to a character that XML does not allow is refused", false } },
};

/** The outcome of one reading: invalid, or the tree to restore. */
struct Readings
{
    juce::ValueTree before, now;
};

Readings readBoth (const juce::MemoryBlock& block, const juce::AudioProcessorValueTreeState& parameters)
{
    return { test::readStateBlockWithJuceParser (block.getData(), (int) block.getSize(), parameters),
             readStateBlock (block.getData(), (int) block.getSize(), parameters) };
}

void expectSameReading (const Readings& r)
{
    ASSERT_EQ (r.now.isValid(), r.before.isValid());

    if (r.now.isValid())
    {
        EXPECT_TRUE (r.now.isEquivalentTo (r.before)) << "now:\n" << r.now.toXmlString() << "before:\n" << r.before.toXmlString();
    }
}

std::vector<juce::File> stateSeeds()
{
    std::vector<juce::File> files;
    for (const auto& f : seedsFolder.getChildFile ("state").findChildFiles (juce::File::findFiles, false))
        files.push_back (f);
    std::sort (files.begin(), files.end());
    return files;
}

juce::MemoryBlock contents (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

TEST (StateReaderDifferential, StateSeedsReadAsWithJuceParser)
{
    TestProcessor processor;
    const auto seeds = stateSeeds();
    ASSERT_GE (seeds.size(), 20u) << seedsFolder.getFullPathName();

    for (const auto& file : seeds)
    {
        const auto name = file.getFileName();
        SCOPED_TRACE (name.toStdString());

        if (oldReaderFaults.count (name) != 0)
            continue;

        const auto r = readBoth (contents (file), processor.parameterTree);

        if (const auto d = deliberateDifferences.find (name); d != deliberateDifferences.end())
        {
            SCOPED_TRACE (d->second.why);
            EXPECT_EQ (r.now.isValid(), d->second.restores);
            EXPECT_FALSE (r.now.isValid() && r.before.isValid() && r.now.isEquivalentTo (r.before));
            continue;
        }

        expectSameReading (r);
    }
}

/** Some text a future version might keep in a child: letters, marks XML escapes, white space,
    characters beyond ASCII. */
juce::String randomText (juce::Random& random)
{
    static const juce::juce_wchar alphabet[] = { 'a', 'Z', '0', '9', '.', ' ', '&', '<', '>', '"', '\'', ';', '#',
                                                 '\t', '\n', '\r', 0xe4, 0x20ac, 0x1f3a4, 0xfffd, '=', '/' };
    juce::String text;
    const auto length = random.nextInt (12);
    for (int i = 0; i < length; ++i)
        text += juce::String::charToString (alphabet[random.nextInt ((int) std::size (alphabet))]);
    return text;
}

TEST (StateReaderDifferential, RandomSavedStatesReadAsWithJuceParser)
{
    juce::Random random (20261229);
    TestProcessor source, reader;

    for (int round = 0; round < 3000; ++round)
    {
        SCOPED_TRACE ("round " + juce::String (round));

        for (const auto* id : test::allParameterIds)
            source.parameterTree.getParameter (id)->setValueNotifyingHost (random.nextFloat());

        // A third of the states carry children that a later version might have written.
        if (round % 3 == 0)
        {
            juce::ValueTree extra ("EXTRA" + juce::String (random.nextInt (3)));
            extra.setProperty ("id", "FUTURE" + juce::String (round), nullptr);
            extra.setProperty ("note", randomText (random), nullptr);
            if (random.nextBool())
                extra.appendChild (juce::ValueTree ("SUB").setProperty ("text", randomText (random), nullptr), nullptr);
            source.parameterTree.state.appendChild (extra, nullptr);
        }

        juce::MemoryBlock block;
        source.getStateInformation (block);
        const auto r = readBoth (block, reader.parameterTree);
        ASSERT_TRUE (r.now.isValid());
        expectSameReading (r);

        if (source.parameterTree.state.getNumChildren() > 40)
            source.parameterTree.state.removeChild (source.parameterTree.state.getNumChildren() - 1, nullptr);
    }
}

} // namespace
} // namespace tavrin
