// A host's NaN or infinity, through either door by which a VST3 host sets parameters (the audio
// thread's parameter changes in IAudioProcessor::process, and IEditController::setParamNormalized),
// leaves every parameter, the program-change parameter included, as it was; the next save holds
// no non-finite value and restores in a new instance. Under the undefined-behaviour sanitizer
// (scripts/sanitizers.sh) the program-change parameter also shows that no non-finite value is
// converted to an integer.

#include "tests/vst3door/RawHost.h"

#include <gtest/gtest.h>

#include <limits>

namespace tavrin::test::vst3
{
namespace
{
using Steinberg::kResultTrue;
using Steinberg::Vst::ParamValue;

constexpr int blockSize = 512;

enum class Door { audioThread, controller };

const char* toString (Door door)
{
    return door == Door::audioThread ? "process() parameter changes" : "setParamNormalized";
}

class ParameterDoorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        instance.startProcessing (48000.0, blockSize);
        ASSERT_EQ (instance.setState (distinctState(), StreamKind::sizeable), kResultTrue);
    }

    void send (Door door, Steinberg::Vst::ParamID id, ParamValue value)
    {
        if (door == Door::controller)
        {
            instance.controller().setParamNormalized (id, value);
            return;
        }
        ParameterChanges changes;
        changes.add (id, 0, value);
        instance.process (block, 0, blockSize, &changes);
    }

    Instance instance;
    StereoBlock block { blockSize };
};

TEST_F (ParameterDoorTest, NonFiniteValuesLeaveEveryParameterAsItIs)
{
    const auto before = instance.getState();
    const auto parameters = instance.parameters();
    ASSERT_EQ (parameters.size(), 15u) << "the 14 parameters and the program-change parameter";
    ASSERT_TRUE (parameters.back().isProgramChange);

    for (const auto& parameter : parameters)
    {
        for (auto door : { Door::audioThread, Door::controller })
        {
            for (auto value : { std::numeric_limits<ParamValue>::quiet_NaN(), std::numeric_limits<ParamValue>::infinity(),
                                -std::numeric_limits<ParamValue>::infinity() })
            {
                SCOPED_TRACE (parameter.title + " through " + toString (door) + ": " + std::to_string (value));
                const auto shown = instance.controller().getParamNormalized (parameter.id);

                send (door, parameter.id, value);

                EXPECT_EQ (instance.getState(), before);
                EXPECT_EQ (instance.controller().getParamNormalized (parameter.id), shown);
            }
        }
    }

    const auto saved = instance.getState();
    EXPECT_FALSE (holdsNonFiniteText (saved));
    Instance restored;
    EXPECT_EQ (restored.setState (saved, StreamKind::sizeable), kResultTrue);
    EXPECT_EQ (restored.getState(), saved);
}

TEST_F (ParameterDoorTest, FiniteValuesStillPassBothDoors)
{
    // The same doors with an ordinary value: the check above is not passed by a door that is shut.
    // (The audio thread's program changes reach the processor through the host's controller, so
    // that door is left out for the program-change parameter.)
    const auto before = instance.getState();

    for (const auto& parameter : instance.parameters())
    {
        for (auto door : { Door::audioThread, Door::controller })
        {
            if (parameter.isProgramChange && door == Door::audioThread)
                continue;

            SCOPED_TRACE (parameter.title + " through " + toString (door));
            const auto shown = instance.controller().getParamNormalized (parameter.id);
            send (door, parameter.id, shown < 0.5 ? 1.0 : 0.0);

            EXPECT_NE (instance.getState(), before);
            ASSERT_EQ (instance.setState (before, StreamKind::sizeable), kResultTrue);
        }
    }
}

} // namespace
} // namespace tavrin::test::vst3
