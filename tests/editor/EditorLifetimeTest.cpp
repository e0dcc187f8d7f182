// The editor comes and goes while audio runs on another thread.

#include "tests/editor/EditorTestSupport.h"
#include "tests/support/AllocationMeter.h"

#include <malloc.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace tavrin::test
{
namespace
{

constexpr int openings = 50;
constexpr int ticksPerOpening = 3;
// Heap in use settles by about 30 kB while JUCE's caches (glyphs, images) fill, however many
// openings follow; a leaked editor or control would add kilobytes on every opening.
constexpr std::size_t heapGrowthAllowance = 64 * 1024;

/** Runs the processor on a tone until stopped; counts this thread's allocations after the first block. */
class AudioThread
{
public:
    explicit AudioThread (TavrinPlessaAudioProcessor& p) : processor (p)
    {
        processor.prepareToPlay (48000.0, blockSize);
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    std::atomic<bool> running { true };
    std::atomic<std::size_t> allocations { 0 };
    std::atomic<int> blocks { 0 };

private:
    static constexpr int blockSize = 256;

    void run()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        double phase = 0.0;

        const auto processOne = [&]
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const auto sample = (float) (0.3 * std::sin (phase));
                phase += 2.0 * juce::MathConstants<double>::pi * 220.0 / 48000.0;
                buffer.setSample (0, i, sample);
                buffer.setSample (1, i, sample);
            }
            processor.processBlock (buffer, midi);
            ++blocks;
        };

        processOne();
        const auto start = threadAllocationCount();

        while (running)
            processOne();

        allocations = threadAllocationCount() - start;
    }

    TavrinPlessaAudioProcessor& processor;
    std::thread thread;
};

/** One opening: the editor polls a few times and paints, then goes. */
void openUseAndClose (TavrinPlessaAudioProcessor& processor, bool inWindow)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    ASSERT_NE (editor, nullptr);

    if (inWindow)
    {
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
    }

    for (int i = 0; i < ticksPerOpening; ++i)
    {
        EditorTestAccess::tick (dynamic_cast<TavrinPlessaAudioProcessorEditor&> (*editor));
        juce::ignoreUnused (editor->createComponentSnapshot (editor->getLocalBounds()));
        pumpMessages();
    }

    editor.reset();
    pumpMessages();
}

TEST (EditorLifetime, OpensAndClosesRepeatedlyWhileAudioRuns)
{
    TavrinPlessaAudioProcessor processor;
    AudioThread audio (processor);

    for (int i = 0; i < openings; ++i)
        openUseAndClose (processor, true);

    audio.stop();
    EXPECT_GT (audio.blocks.load(), 1);
    EXPECT_EQ (audio.allocations.load(), 0u);
}

// Without a window: each X11 window leaves one to two kilobytes in the window system's own
// bookkeeping, outside the editor, which would hide what the editor itself keeps.
TEST (EditorLifetime, RepeatedOpeningsLeaveTheHeapWhereItWas)
{
    TavrinPlessaAudioProcessor processor;
    AudioThread audio (processor);

    openUseAndClose (processor, false);
    openUseAndClose (processor, false);
    const auto heapBefore = mallinfo2().uordblks;

    for (int i = 0; i < openings; ++i)
        openUseAndClose (processor, false);

    const auto heapAfter = mallinfo2().uordblks;
    audio.stop();

    EXPECT_EQ (audio.allocations.load(), 0u);
    EXPECT_LT (heapAfter, heapBefore + heapGrowthAllowance) << "heap grew by " << (heapAfter - heapBefore);
}

} // namespace
} // namespace tavrin::test
