#pragma once

#include "processor/ModePresets.h"
#include "processor/ParameterLayout.h"
#include "processor/PluginProcessor.h"
#include "processor/StateValidation.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <vector>

namespace tavrin::test
{

using TestProcessor = TavrinPlessaAudioProcessor;

/** The fourteen parameter identifiers in host order. */
inline constexpr const auto& allParameterIds = ParameterIds;

/** Every parameter's raw (unnormalised) value, in host order. */
using RawValues = std::array<float, allParameterIds.size()>;

inline RawValues readRawValues (const juce::AudioProcessorValueTreeState& parameters)
{
    RawValues values {};
    for (size_t i = 0; i < allParameterIds.size(); ++i)
        values[i] = parameters.getRawParameterValue (allParameterIds[i])->load();
    return values;
}

inline size_t parameterIndex (const juce::String& id)
{
    for (size_t i = 0; i < allParameterIds.size(); ++i)
        if (id == allParameterIds[i])
            return i;
    return allParameterIds.size();
}

/** Sets a parameter to an unnormalised value the way a host would (snapped by its range). */
inline void setParameter (juce::AudioProcessorValueTreeState& parameters, const char* id, float value)
{
    auto* parameter = parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** A state unlike the defaults and unlike every program, so that any change shows. */
inline constexpr RawValues distinctValues { 0.111f, 0.222f, 0.333f, 0.444f, 0.555f, 0.666f, 0.777f,
                                            2.0f, 1.0f, 5.0f, 3.0f, 0.123f, 0.234f, 0.345f };

inline void setAll (juce::AudioProcessorValueTreeState& parameters, const RawValues& values)
{
    for (size_t i = 0; i < allParameterIds.size(); ++i)
        setParameter (parameters, allParameterIds[i], values[i]);
}

/** A block in JUCE's binary XML wrapping around the given text: magic, length, text, zero byte. */
inline juce::MemoryBlock wrapXmlText (const juce::String& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    out.flush();
    return block;
}

/** A block holding a "Parameters" document with the given children (XML text). */
inline juce::MemoryBlock stateWithChildren (const juce::String& children)
{
    return wrapXmlText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters>" + children + "</Parameters>");
}

/** Records the host notifications a processor sends, in order. */
class HostNotificationRecorder : public juce::AudioProcessorListener
{
public:
    enum class Kind { begin, change, end };
    struct Event { Kind kind; int index; };

    explicit HostNotificationRecorder (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostNotificationRecorder() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { events.push_back ({ Kind::change, index }); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { events.push_back ({ Kind::begin, index }); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { events.push_back ({ Kind::end, index }); }

    std::vector<Event> events;

private:
    juce::AudioProcessor& processor;
};

} // namespace tavrin::test
