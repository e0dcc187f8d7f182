// Heap requests made on the audio thread through the real VST3 door: every IAudioProcessor::process
// call after the first, with and without parameter changes, at the usual block sizes and at blocks
// longer than the host declared. The allocation meter replaces this program's allocation
// functions, which the loaded module's calls reach as well.

#include "tests/support/AllocationMeter.h"
#include "tests/vst3door/RawHost.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tavrin::test::vst3
{
namespace
{
struct AllocationCase
{
    int declared, sent;
    bool parameterChanges;
};

std::string describe (const AllocationCase& c)
{
    return std::to_string (c.sent) + " samples after declaring " + std::to_string (c.declared)
           + (c.parameterChanges ? ", every parameter changing" : ", no parameter changes");
}

constexpr int countedCalls = 50;

TEST (ProcessAllocation, TheMeterSeesTheModulesRequests)
{
    Instance instance;
    const auto before = threadAllocationCount();
    instance.getState();
    EXPECT_GT (threadAllocationCount(), before) << "a save allocates inside the module; the meter must see it";
}

TEST (ProcessAllocation, NoProcessCallAllocatesAfterTheFirst)
{
    const AllocationCase cases[] = {
        { 64, 64, false },   { 64, 64, true },     { 512, 512, false }, { 512, 512, true },
        { 512, 4097, false }, { 512, 4097, true }, { 64, 8192, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (describe (c));
        Instance instance;
        instance.startProcessing (48000.0, c.declared);
        const auto parameters = instance.parameters();

        StereoBlock block (c.sent);
        for (size_t i = 0; i < (size_t) c.sent; ++i)
            block.input[0][i] = block.input[1][i] = 0.3f * std::sin (0.05f * (float) i);

        ParameterChanges changes;
        auto callOnce = [&] (int call) {
            changes.clear();
            if (c.parameterChanges)
                for (size_t p = 0; p < parameters.size(); ++p)
                    changes.add (parameters[p].id, (int) (p % 4), 0.5 + 0.4 * std::sin (0.3 * call + (double) p));
            return instance.process (block, 0, c.sent, &changes);
        };

        ASSERT_EQ (callOnce (0), Steinberg::kResultTrue);

        const auto before = threadAllocationCount();
        for (int call = 1; call <= countedCalls; ++call)
            callOnce (call);
        EXPECT_EQ (threadAllocationCount() - before, 0u);
    }
}

} // namespace
} // namespace tavrin::test::vst3
