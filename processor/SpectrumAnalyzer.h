#pragma once

#include <juce_core/juce_core.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace tavrin
{

/** Number of display bands, log-spaced from 45 Hz. */
constexpr int numSpectrumBands = 56;

/** One display spectrum: band values 0..1 (0 is -66 dB or less, 1 is -12 dB or more), lowest band first. */
using SpectrumBands = std::array<float, numSpectrumBands>;

/** Display analysis of the processed output: the audio thread queues samples lock-free, the
    message thread drains them into two 2048-sample rings and turns them into 56 smoothed bands. */
class SpectrumAnalyzer
{
public:
    /** Capacity of the sample queue; JUCE's fifo keeps one slot free, so 8191 samples fit. */
    static constexpr int fifoCapacity = 8192;
    /** FFT order: 2048-point transforms. */
    static constexpr int fftOrder = 11;
    /** Transform and ring length. */
    static constexpr int fftSize = 1 << fftOrder;
    /** Bins 0..1024 of the transform. */
    static constexpr int numBins = fftSize / 2 + 1;

    /** Fractional FFT bin of a band's centre at a sample rate: 45 Hz x (top / 45 Hz)^(band / 55), top = min(0.45 x rate, 18000 Hz). */
    static float bandBinPosition (int band, float rate) noexcept;

    /** Creates the queue, the window and the transform; the first getSpectrum starts afresh. */
    SpectrumAnalyzer();

    /** Queues the newest samples of a block (channel 0 and 1; a mono block twice). Audio thread;
        never waits, allocates or locks: when the queue is short of room the block's beginning is dropped. */
    void pushToAnalyzer (const juce::AudioBuffer<float>& buffer) noexcept;

    /** Drains the queue and fills the 56 smoothed band values. Message thread only. */
    void getSpectrum (SpectrumBands& bands) noexcept;

    /** Index manager of the sample queue: audio thread writes, message thread reads. */
    juce::AbstractFifo analyzerFifo { fifoCapacity };
    /** Storage of the sample queue, two channels at the same positions. */
    std::array<std::array<float, fifoCapacity>, 2> analyzerFifoData {};
    /** The last 2048 sanitised samples of each channel. */
    std::array<std::array<float, fftSize>, 2> analyzerRings {};
    /** Symmetric Hann window, zero at both ends. */
    std::array<float, fftSize> analyzerWindow {};
    /** In-place work buffer of the transform. */
    std::array<float, 2 * fftSize> analyzerFftData {};
    /** Power per bin, mean of the two channels, kept between calls. */
    std::array<float, numBins> analyzerPower {};
    /** The smoothed band values, kept between calls. */
    SpectrumBands analyzerBands {};
    /** The 2048-point transform. */
    juce::dsp::FFT analyzerFft { fftOrder };
    /** Next write position in both rings; the oldest sample once they are full. */
    int32_t ringWriteIndex = 0;
    /** Valid samples in the rings, 0..2048. */
    int32_t ringFill = 0;
    /** Asks the next getSpectrum to discard everything and start from zero (set on preparation and by each new editor). */
    std::atomic<bool> analyzerResetRequested { true };
    /** Sample rate that places the bands. */
    std::atomic<double> analyzerSampleRate { 44100.0 };

private:
    void readAnalyzerFifo (int start, int count) noexcept;
    void computePower() noexcept;
};

} // namespace tavrin
