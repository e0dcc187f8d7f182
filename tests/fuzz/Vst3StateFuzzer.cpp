// libFuzzer target: arbitrary bytes as the block a host hands to the VST3 module's
// IComponent::setState through a stream that offers ISizeableStream, so that JUCE's wrapper copies
// it at its exact size and AddressSanitizer sees any read past it, in the wrapper's trailer
// handling or in our restore behind it. The fuzz build's "Tavrin Plessa.vst3" is loaded in-process
// by the raw host of tests/vst3door.
//
// Whatever the input: no crash and no sanitizer report; a block answered with kResultFalse leaves
// the next save byte-identical to the one before; and a save restores again (kResultTrue) to a
// save of the very same bytes.

#include "tests/vst3door/RawHost.h"

#include <cstdio>
#include <cstdlib>

namespace
{
using namespace tavrin::test::vst3;

[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "%s\n", what);
    std::abort();
}

Instance& instance()
{
    static Instance one;
    return one;
}

Steinberg::tresult restore (const Bytes& block)
{
    MemoryStream stream (StreamKind::sizeable, block);
    return instance().component().setState (&stream);
}
} // namespace

/** Loads the module before libFuzzer counts the coverage of the loaded code. */
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto before = instance().getState();
    const auto result = restore (Bytes (data, data + size));
    const auto after = instance().getState();

    if (result != Steinberg::kResultTrue && result != Steinberg::kResultFalse)
        fail ("setState answers neither kResultTrue nor kResultFalse");

    if (result == Steinberg::kResultFalse && after != before)
        fail ("a refused block changed the state");

    if (restore (after) != Steinberg::kResultTrue)
        fail ("a block just saved is refused");

    if (instance().getState() != after)
        fail ("a block just saved restores to another save");

    return 0;
}
