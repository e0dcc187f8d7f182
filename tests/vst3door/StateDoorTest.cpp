// Saved-state blocks as a host hands them to the built module's IComponent::setState, through a
// stream that offers ISizeableStream (the wrapper copies the block at its exact size) and through
// a plain IBStream. A block whose wrapper trailer does not fit inside it restores nothing and is
// answered with kResultFalse; the others restore, and the next save shows what they restored.
// Under AddressSanitizer (scripts/sanitizers.sh) the same table shows that nothing is read
// outside the host's block.

#include "tests/vst3door/RawHost.h"

#include <gtest/gtest.h>

#include <optional>

namespace tavrin::test::vst3
{
namespace
{
using Steinberg::kResultFalse;
using Steinberg::kResultTrue;

struct StateRow
{
    std::string name;
    Bytes block;
    std::optional<std::string> savesAs; ///< the committed block the next save equals; none: refused
};

Bytes withoutTrailer (Bytes block)
{
    // The processor's own block ends at its zero byte; the wrapper's trailer follows it.
    block.resize (block.size() - 31);
    return block;
}

std::vector<StateRow> stateRows()
{
    auto file = [] (const char* name, std::optional<std::string> savesAs) {
        return StateRow { name, readInput (name), std::move (savesAs) };
    };
    auto preset = [] (const char* name, std::optional<std::string> savesAs) {
        return StateRow { name, readPresetComponentState (readInput (name)).state, std::move (savesAs) };
    };

    return {
        file ("valid-state.bin", "valid-state.bin"),
        file ("valid-state-mix-half.bin", "valid-state-mix-half.bin"),
        preset ("valid-state-mix-half.vstpreset", "valid-state-mix-half.bin"),
        { "valid-state.bin without the wrapper's trailer", withoutTrailer (readInput ("valid-state.bin")), "valid-state.bin" },
        // Saved after a host sent MIX = NaN: MIX comes back at its default, 1, as in valid-state.bin.
        file ("nan-audio-saved.bin", "valid-state.bin"),
        file ("nan-controller-saved.bin", "valid-state.bin"),
        file ("trailer-overread-minimal.bin", std::nullopt),
        file ("trailer-overread-1.bin", std::nullopt),
        file ("trailer-overread-4mib.bin", std::nullopt),
        file ("trailer-overread-page-end.bin", std::nullopt),
        preset ("trailer-overread-1.vstpreset", std::nullopt),
        file ("trailer-p-max.bin", std::nullopt),
        file ("trailer-negative.bin", std::nullopt),
        file ("trailer-truncate.bin", std::nullopt),
    };
}

TEST (StateDoor, ForgedTrailersRestoreNothingAndFailWhileSoundBlocksRestore)
{
    const auto rows = stateRows();

    for (auto kind : { StreamKind::sizeable, StreamKind::plain })
    {
        Instance instance;

        for (const auto& row : rows)
        {
            SCOPED_TRACE (row.name + ", " + toString (kind));
            ASSERT_EQ (instance.setState (distinctState(), kind), kResultTrue);
            const auto before = instance.getState();

            const auto result = instance.setState (row.block, kind);
            const auto after = instance.getState();

            if (row.savesAs.has_value())
            {
                EXPECT_EQ (result, kResultTrue);
                EXPECT_EQ (after, readInput (*row.savesAs));
            }
            else
            {
                EXPECT_EQ (result, kResultFalse);
                EXPECT_EQ (after, before) << "a refused block leaves the state exactly as it was";
            }
        }
    }
}

TEST (StateDoor, PresetFilesNameThisComponent)
{
    for (const char* name : { "valid-state-mix-half.vstpreset", "trailer-overread-1.vstpreset" })
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (readPresetComponentState (readInput (name)).classId, presetClassId (Module::get().componentClass()));
    }
}

} // namespace
} // namespace tavrin::test::vst3
