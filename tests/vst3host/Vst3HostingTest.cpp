/*
 * Loads the built VST3 bundle through JUCE's hosting classes and checks what a host sees of it:
 * description, parameters, latency, audio, state, programs and editor. Each fixture test scans the
 * bundle again and gets its own instance at 48 kHz with 512-sample blocks, so no test sees
 * another's parameter changes. The message manager is shared by the whole run, and the tests that
 * wait for news from the plug-in pump its loop themselves. The last test goes round JUCE's
 * hosting, opens the shared object directly and follows the module's entry, factory and exit order
 * by hand.
 */
#include "dsp/VocalChain.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/base/ipluginbase.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
// TAVRIN_VST3_MODULE_FILE is the shared object inside the bundle:
// "Tavrin Plessa.vst3/Contents/x86_64-linux/Tavrin Plessa.so".
juce::File bundle()
{
    // Three steps up from the shared object: x86_64-linux, then Contents, then the .vst3 directory
    // itself.
    return juce::File (TAVRIN_VST3_MODULE_FILE).getParentDirectory().getParentDirectory().getParentDirectory();
}

// Listed by parameter index, which the tests use as bare numbers: 0 is Plessa, 6 is Mix, 9 is
// Musical Key. A change of order here must be followed in those numbers.
const char* const parameterNames[] = { "Plessa", "Body", "Air", "Melody", "Tune", "Harmony", "Mix",
                                       "Mode", "Bypass", "Musical Key", "Musical Scale", "Detail",
                                       "Humanize", "Smooth" };

/** One message manager for the whole program, as a host has. */
class HostEnvironment : public ::testing::Environment
{
public:
    // Created here and dropped in TearDown, so that JUCE starts and stops inside the test run and
    // not during static construction or destruction.
    void SetUp() override { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

// GoogleTest takes ownership of the environment and deletes it, so it must not be deleted here.
// The variable exists only to make the registration run before main.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new HostEnvironment);

/** Runs the host's message loop until the condition holds or two seconds have passed. */
template <typename Condition>
bool dispatchMessagesUntil (Condition condition)
{
    // At most 200 rounds of 10 ms. The condition is tested before each round, so one that already
    // holds returns without dispatching anything.
    for (int i = 0; i < 200 && ! condition(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    // Asked once more, so that a change made by the very last round still counts.
    return condition();
}

class Vst3HostingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp makes GoogleTest skip the test body, which is why the tests use
        // types[0] and instance without checking them again.
        ASSERT_TRUE (bundle().isDirectory()) << bundle().getFullPathName();
        ASSERT_EQ (bundle().getFileName(), "Tavrin Plessa.vst3");
        format.findAllTypesForFile (types, bundle().getFullPathName());
        ASSERT_EQ (types.size(), 1);
        juce::String error;
        instance = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
        ASSERT_NE (instance, nullptr) << error;
    }

    // The index must be within the host's parameter list; the instance keeps ownership of the
    // parameter.
    juce::AudioProcessorParameter& parameter (int index) { return *instance->getParameters()[index]; }

    /** Processes a few blocks of a tone (with one NaN) and checks every output sample. */
    void expectFiniteProcessing (int channels)
    {
        // Prepares and releases within the call, so a test can change the bus layout and run it
        // again.
        instance->prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buffer (channels, 512);
        juce::MidiBuffer midi;
        double energy = 0.0;
        for (int block = 0; block < 40; ++block)
        {
            // The sample count runs on across blocks (block 1 starts at 512), so the tone has no
            // jumps. 0.0288 radians per sample is about 220 Hz at 48 kHz. The buffer is refilled
            // each time because processBlock writes its output over the input.
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (c, i, 0.5f * std::sin (0.0288f * static_cast<float> (block * 512 + i)));
            // One bad sample in the first channel only. The 36 blocks after it have finite input
            // again, so they show whether the NaN stays behind in the plug-in's internal state.
            if (block == 3)
                buffer.setSample (0, 100, std::nanf (""));
            instance->processBlock (buffer, midi);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < 512; ++i)
                {
                    const float y = buffer.getSample (c, i);
                    ASSERT_TRUE (std::isfinite (y) && std::abs (y) <= 16.0f) << "block " << block << " channel " << c;
                    energy += static_cast<double> (y) * y;
                }
        }
        // The input alone sums to about 2560 per channel (20480 samples with a mean square of
        // 0.125), so this low bound only rules out silence or near silence.
        EXPECT_GT (energy, 1.0) << "the processed tone should come through";
        instance->releaseResources();
    }

    // Members are destroyed in reverse order, so the instance goes before the format that created
    // it. Keep the format declared first.
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};
} // namespace

TEST_F (Vst3HostingTest, DescribesItselfAsDravolinEffect)
{
    const auto& description = *types[0];
    EXPECT_EQ (description.name, "Tavrin Plessa");
    EXPECT_EQ (description.manufacturerName, "Dravolin");
    EXPECT_EQ (description.version, "2.0.0");
    EXPECT_EQ (description.category, "Fx");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_EQ (instance->getName(), "Tavrin Plessa");
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
}

TEST_F (Vst3HostingTest, ExposesFourteenParametersInOrderWithTheirTexts)
{
    const auto& parameters = instance->getParameters();
    // JUCE's VST3 client adds one program-change parameter when a plug-in has several programs.
    const int programParameters = instance->getNumPrograms() > 1 ? 1 : 0;
    // With the four programs the plug-in has, this expects 15. The loop below names only the first
    // 14, so the program parameter has to come after the plug-in's own.
    ASSERT_EQ (parameters.size(), 14 + programParameters);
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ (parameters[i]->getName (100), parameterNames[i]) << "index " << i;

    struct Text
    {
        int index;
        const char* current;
    };
    // A new instance: "Vocal Glow" with AIR raised to 0.58.
    for (const auto& t : { Text { 0, "52%" }, Text { 1, "-0.3 dB" }, Text { 2, "+1.1 dB" }, Text { 3, "75%" },
                           Text { 4, "17.3 ms" }, Text { 5, "Off" }, Text { 6, "100%" }, Text { 7, "Vocal Glow" },
                           Text { 8, "Off" }, Text { 9, "C" }, Text { 10, "Chromatic" }, Text { 11, "35%" },
                           Text { 12, "45%" }, Text { 13, "25%" } })
        EXPECT_EQ (parameter (t.index).getText (parameter (t.index).getValue(), 100), t.current) << "index " << t.index;

    // TUNE's text falls as its value rises: 0.5 reads 32.2 ms, while 12 ms lies higher, at 0.723.
    EXPECT_EQ (parameter (4).getText (0.5f, 100), "32.2 ms");
    EXPECT_EQ (parameter (5).getText (1.0f, 100), "-8.9 dB");
    EXPECT_EQ (parameter (9).getText (1.0f, 100), "B");
    EXPECT_NEAR (parameter (4).getValueForText ("12 ms"), 0.723f, 1e-6f);
    // The plug-in writes percentages without a space, as in "100%"; a typed space must be accepted
    // too.
    EXPECT_NEAR (parameter (6).getValueForText ("50 %"), 0.5f, 1e-6f);
    // BODY shows dB, so a text in ms is foreign to it; it must still give this one fixed value.
    EXPECT_NEAR (parameter (1).getValueForText ("12 ms"), 0.46f, 1e-6f);
}

TEST_F (Vst3HostingTest, BypassParameterIsRecognised)
{
    // The host finds this parameter by the bypass flag the plug-in sets on it, not by its name,
    // and returns null when none is flagged.
    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getName (100), "Bypass");
    EXPECT_EQ (bypass->getParameterIndex(), 8);
}

TEST_F (Vst3HostingTest, ReportsTheChainsLatency)
{
    // The expected latency comes from the chain itself, prepared with the same rate and block size
    // as the plug-in, so no sample count is written down here.
    tavrin::VocalChain chain;
    chain.prepare (48000.0, 512);
    instance->prepareToPlay (48000.0, 512);
    // The plug-in announces the latency it set in prepareToPlay through the component
    // handler (kLatencyChanged), which the host takes up on its message thread.
    dispatchMessagesUntil ([&] { return instance->getLatencySamples() == chain.totalLatency; });
    // The wait's own result is not used: after a timeout this comparison fails and shows both
    // numbers.
    EXPECT_EQ (instance->getLatencySamples(), chain.totalLatency);
    // Without this, a latency of zero on both sides would pass.
    EXPECT_GT (instance->getLatencySamples(), 0);
    // The tail is the latency plus 0.15 s, which is 7200 samples at 48 kHz.
    EXPECT_NEAR (instance->getTailLengthSeconds(), chain.totalLatency / 48000.0 + 0.15, 1e-3);
    instance->releaseResources();
}

TEST_F (Vst3HostingTest, ProcessesStereoAndMonoFinite)
{
    EXPECT_EQ (instance->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (instance->getMainBusNumOutputChannels(), 2);
    expectFiniteProcessing (2);

    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    // JUCE wants the layout changed only while the processor is released, which the stereo run has
    // just done.
    ASSERT_TRUE (instance->setBusesLayout (mono));
    EXPECT_EQ (instance->getMainBusNumInputChannels(), 1);
    EXPECT_EQ (instance->getMainBusNumOutputChannels(), 1);
    expectFiniteProcessing (1);
}

TEST_F (Vst3HostingTest, RefusesMismatchedLayouts)
{
    juce::AudioProcessor::BusesLayout monoToStereo;
    monoToStereo.inputBuses.add (juce::AudioChannelSet::mono());
    monoToStereo.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_FALSE (instance->checkBusesLayoutSupported (monoToStereo));

    // The counterpart to the refusal above: a plug-in that turned down every layout would fail
    // here.
    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_TRUE (instance->checkBusesLayoutSupported (stereo));
}

TEST_F (Vst3HostingTest, StateRoundTripsThroughTheHost)
{
    parameter (6).setValueNotifyingHost (0.25f); // MIX
    parameter (9).setValueNotifyingHost (parameter (9).getValueForText ("A")); // KEY
    parameter (0).setValueNotifyingHost (0.8f); // PLESSA
    // Keys run from C at 0 to B at 1 in eleven steps, so A, the ninth step, is 9/11 or about
    // 0.818.
    const float key = parameter (9).getValue();

    juce::MemoryBlock saved;
    instance->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 0u);

    // Moves all three away from the saved values, so a restore that did nothing would be noticed.
    parameter (6).setValueNotifyingHost (0.9f);
    parameter (9).setValueNotifyingHost (0.0f);
    parameter (0).setValueNotifyingHost (0.1f);

    instance->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    EXPECT_NEAR (parameter (6).getValue(), 0.25f, 1e-6f);
    EXPECT_NEAR (parameter (9).getValue(), key, 1e-6f);
    EXPECT_EQ (parameter (9).getText (parameter (9).getValue(), 100), "A");
    EXPECT_NEAR (parameter (0).getValue(), 0.8f, 1e-6f);
    // AIR was never touched, so it must still show the text of a new instance.
    EXPECT_EQ (parameter (2).getText (parameter (2).getValue(), 100), "+1.1 dB");
}

TEST_F (Vst3HostingTest, StateRoundTripsAllFourteenParameters)
{
    // Values off the defaults and off every program, on each parameter's grid.
    const float normalised[] = { 0.123f, 0.234f, 0.345f, 0.456f, 0.567f, 0.678f, 0.789f,
                                 2.0f / 3.0f, 1.0f, 7.0f / 11.0f, 0.75f, 0.891f, 0.912f, 0.101f };
    for (int i = 0; i < 14; ++i)
        parameter (i).setValueNotifyingHost (normalised[i]);
    float saved[14];
    // Compares later with what the parameters report, not with the table above.
    for (int i = 0; i < 14; ++i)
        saved[i] = parameter (i).getValue();

    juce::MemoryBlock block;
    instance->getStateInformation (block);
    // Leaves the saved program and then zeroes everything. No value in the table is zero, so each
    // parameter has to be brought back by the restore.
    instance->setCurrentProgram (0);
    for (int i = 0; i < 14; ++i)
        parameter (i).setValueNotifyingHost (0.0f);

    instance->setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    // Waits on the last parameter only; the loop below then checks all fourteen and names those
    // that differ.
    dispatchMessagesUntil ([&] { return std::abs (parameter (13).getValue() - saved[13]) < 1e-6f; });
    // The host reads normalised values through VST3's double precision; 1e-6 is far inside the
    // 0.001 grid step, so every parameter is back on the grid point it was saved at.
    for (int i = 0; i < 14; ++i)
        EXPECT_NEAR (parameter (i).getValue(), saved[i], 1e-6f) << parameterNames[i];
}

TEST_F (Vst3HostingTest, SeesTheFourModesAsPrograms)
{
    ASSERT_EQ (instance->getNumPrograms(), 4);
    const char* const names[] = { "Smooth Lift", "Vocal Glow", "Body Punch", "Air Max" };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (instance->getProgramName (i), names[i]) << i;
    // A new instance starts on "Vocal Glow", the same mode its MODE parameter shows.
    EXPECT_EQ (instance->getCurrentProgram(), 1);
}

/** The plug-in's own saved value of a parameter, read from the component state the host saves. */
double componentStateValue (juce::AudioPluginInstance& instance, const char* id)
{
    // The state is nested: the host's XML has an IComponent element whose text encodes the
    // plug-in's own block, which is again XML in JUCE's binary form. A missing layer or id gives
    // -1, which none of the callers expects as a value.
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);
    const auto wrapper = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize()));
    if (wrapper == nullptr || wrapper->getChildByName ("IComponent") == nullptr)
        return -1.0;
    juce::MemoryBlock component;
    // This is JUCE's own Base64 variant, which starts with the size, so a standard decoder would
    // not read it.
    component.fromBase64Encoding (wrapper->getChildByName ("IComponent")->getAllSubText());
    const auto state = juce::AudioProcessor::getXmlFromBinary (component.getData(), static_cast<int> (component.getSize()));
    if (state == nullptr || state->getChildByAttribute ("id", id) == nullptr)
        return -1.0;
    return state->getChildByAttribute ("id", id)->getDoubleAttribute ("value", -1.0);
}

TEST_F (Vst3HostingTest, ProgramChangesReachModeAndTheRow)
{
    parameter (6).setValueNotifyingHost (0.3f); // MIX: kept by every program
    parameter (9).setValueNotifyingHost (parameter (9).getValueForText ("F#")); // KEY: kept too

    // JUCE's VST3 host passes the program change to the plug-in's edit controller, which calls
    // setCurrentProgram; the plug-in's parameters are read back from the state it saves.
    struct Expected { int program; float body; float tune; float air; };
    // None of these is program 1, where a new instance starts, so every step is a real change.
    for (const auto& e : { Expected { 3, 0.44f, 0.82f, 0.72f }, Expected { 0, 0.50f, 0.30f, 0.53f },
                           Expected { 2, 0.68f, 0.48f, 0.46f } })
    {
        SCOPED_TRACE (e.program);
        instance->setCurrentProgram (e.program);
        EXPECT_EQ (instance->getCurrentProgram(), e.program);
        // The state holds plain values, not normalised ones: program 3 is saved as 3, and F# below
        // as 6.
        EXPECT_EQ (componentStateValue (*instance, "MODE"), e.program);
        EXPECT_NEAR (componentStateValue (*instance, "BODY"), e.body, 1e-6);
        EXPECT_NEAR (componentStateValue (*instance, "TUNE"), e.tune, 1e-6);
        EXPECT_NEAR (componentStateValue (*instance, "AIR"), e.air, 1e-6);
        EXPECT_EQ (componentStateValue (*instance, "HARMONY"), 0.0);
        EXPECT_NEAR (componentStateValue (*instance, "MIX"), 0.3, 1e-6);
        EXPECT_EQ (componentStateValue (*instance, "KEY"), 6.0);
    }
}

// The host's editor window wraps the plug-in's own view, which has the editor's fixed size.
TEST_F (Vst3HostingTest, OpensThePluginsOwnFixedSizeEditor)
{
    ASSERT_TRUE (instance->hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 560);
    EXPECT_EQ (editor->getHeight(), 335);
    // The editor has to be gone before the processor it belongs to, which the fixture destroys
    // after the test body.
    editor.reset();
}

// The identity in the module's own class factory, as any VST3 host reads it.
TEST (Vst3Module, FactoryCarriesThePluginIdentity)
{
    juce::DynamicLibrary module;
    ASSERT_TRUE (module.open (TAVRIN_VST3_MODULE_FILE));
    auto* moduleEntry = reinterpret_cast<bool (*) (void*)> (module.getFunction ("ModuleEntry"));
    auto* moduleExit = reinterpret_cast<bool (*)()> (module.getFunction ("ModuleExit"));
    auto* getFactory = reinterpret_cast<Steinberg::IPluginFactory* (*)()> (module.getFunction ("GetPluginFactory"));
    ASSERT_TRUE (moduleEntry != nullptr && moduleExit != nullptr && getFactory != nullptr);
    // The VST3 module contract on Linux: ModuleEntry gets the library handle and must succeed
    // before the factory is requested.
    ASSERT_TRUE (moduleEntry (module.getNativeHandle()));

    auto* factory = getFactory();
    ASSERT_NE (factory, nullptr);
    Steinberg::PFactoryInfo info {};
    ASSERT_EQ (factory->getFactoryInfo (&info), Steinberg::kResultOk);
    EXPECT_STREQ (info.vendor, "Dravolin");
    EXPECT_EQ (info.flags, Steinberg::PFactoryInfo::kUnicode);

    // queryInterface adds a reference of its own, so both pointers are released at the end.
    Steinberg::IPluginFactory2* factory2 = nullptr;
    ASSERT_EQ (factory->queryInterface (Steinberg::IPluginFactory2::iid, reinterpret_cast<void**> (&factory2)),
               Steinberg::kResultOk);
    ASSERT_EQ (factory2->countClasses(), 2);
    // The order matters too: the audio class must be at index 0 and its controller at index 1.
    const char* const categories[] = { "Audio Module Class", "Component Controller Class" };
    for (Steinberg::int32 i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (categories[i]);
        Steinberg::PClassInfo2 classInfo {};
        ASSERT_EQ (factory2->getClassInfo2 (i, &classInfo), Steinberg::kResultOk);
        EXPECT_STREQ (classInfo.category, categories[i]);
        EXPECT_STREQ (classInfo.name, "Tavrin Plessa");
        EXPECT_EQ (classInfo.classFlags, 0u);
        EXPECT_STREQ (classInfo.subCategories, "Fx");
        EXPECT_STREQ (classInfo.vendor, "Dravolin");
        EXPECT_STREQ (classInfo.version, "2.0.0");
        EXPECT_STREQ (classInfo.sdkVersion, "VST 3.8.0");
        EXPECT_EQ (classInfo.cardinality, Steinberg::PClassInfo::kManyInstances);
    }
    factory2->release();
    factory->release();
    // Called after both factory references are released and while the library is still loaded; the
    // DynamicLibrary closes it when the test returns.
    EXPECT_TRUE (moduleExit());
}
