// The editor open while a voice plays through the processor: the load that scripts/editor-cost.sh
// measures. The processor runs on an audio thread of its own (named "audio"), block by block in
// real time at 48 kHz, fed the benchmark's voice-like signal, so that the meters, the pitch
// read-out and the spectrum move; the editor sits in a window of the display, as a host shows it,
// and the message loop runs until the program is stopped (or for the given number of seconds).
//
//   tavrin_editor_load [SECONDS]

#include "bench/BenchSupport.h"
#include "processor/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

juce::JUCEApplicationBase* noApplication() { return nullptr; }

/** Plays the looped signal through the processor in real time until stopped. */
class AudioThread
{
public:
    explicit AudioThread (tavrin::TavrinPlessaAudioProcessor& p) : processor (p)
    {
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread()
    {
        running = false;
        thread.join();
    }

private:
    void run()
    {
        pthread_setname_np (pthread_self(), "audio");
        tavrin::bench::LoopedInput input (tavrin::bench::makeVoiceLikeSignal (sampleRate, (int) sampleRate));
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration> (
            std::chrono::duration<double> (blockSize / sampleRate));
        auto next = std::chrono::steady_clock::now();

        while (running)
        {
            input.fill (buffer);
            processor.processBlock (buffer, midi);
            next += period;
            std::this_thread::sleep_until (next);
        }
    }

    tavrin::TavrinPlessaAudioProcessor& processor;
    std::atomic<bool> running { true };
    std::thread thread;
};

} // namespace

int main (int argc, char** argv)
{
    const auto seconds = argc > 1 ? std::atoi (argv[1]) : 0;

    // As the standalone program: JUCE sets Xlib up for threads and installs its error handlers.
    juce::JUCEApplicationBase::createInstance = &noApplication;
    const juce::ScopedJuceInitialiser_GUI gui;

    tavrin::TavrinPlessaAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    AudioThread audio (processor);

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowAppearsOnTaskbar);
    editor->setVisible (true);

    if (seconds > 0)
        juce::Timer::callAfterDelay (seconds * 1000, [] { juce::MessageManager::getInstance()->stopDispatchLoop(); });

    juce::MessageManager::getInstance()->runDispatchLoop();
    editor.reset();
    return 0;
}
