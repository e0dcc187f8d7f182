#pragma once

// A VST3 host of the tests' own, written against the VST3 SDK's interfaces only (the headers in
// Debian's JUCE), so that the built module is driven exactly as a host drives it: the module is
// loaded and entered, a component and its edit controller are created from its factory and
// connected, and they are handed streams, parameter changes and audio. Nothing here allocates
// while a process call runs.

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::test::vst3
{

using Bytes = std::vector<uint8_t>;

/** The built module, loaded and entered (ModuleEntry) on first use, left and unloaded at exit. */
class Module
{
public:
    static Module& get();

    Steinberg::IPluginFactory& factory() const noexcept { return *pluginFactory; }

    /** The class identifier of the module's audio component. */
    const Steinberg::TUID& componentClass() const noexcept { return componentClassId; }

    ~Module();
    Module (const Module&) = delete;
    Module& operator= (const Module&) = delete;

private:
    explicit Module (const char* path);

    void* handle = nullptr;
    Steinberg::IPluginFactory* pluginFactory = nullptr;
    Steinberg::TUID componentClassId {};
};

// The SDK's interfaces have no virtual destructors: their objects end through release().
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

/** Implements queryInterface for one interface besides FUnknown, and a reference count that never
    deletes: the tests own these objects, and the module may keep or drop references as it likes. */
#define TAVRIN_RAW_HOST_OBJECT(Interface)                                                                       \
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID interfaceId, void** obj) override       \
    {                                                                                                           \
        if (Steinberg::FUnknownPrivate::iidEqual (interfaceId, Steinberg::FUnknown::iid)                       \
            || Steinberg::FUnknownPrivate::iidEqual (interfaceId, Interface::iid))                              \
        {                                                                                                       \
            *obj = static_cast<Interface*> (this);                                                              \
            return Steinberg::kResultOk;                                                                        \
        }                                                                                                       \
        *obj = nullptr;                                                                                         \
        return Steinberg::kNoInterface;                                                                         \
    }                                                                                                           \
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }                                               \
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

/** How a host's stream offers the block: with the size interface (ISizeableStream), as most hosts'
    memory streams do, or as a plain IBStream, which the wrapper reads in pieces. */
enum class StreamKind { sizeable, plain };

const char* toString (StreamKind kind) noexcept;

/** A stream over bytes in memory. */
class MemoryStream final : public Steinberg::IBStream, public Steinberg::ISizeableStream
{
public:
    explicit MemoryStream (StreamKind kind, Bytes initialContents = {});

    const Bytes& contents() const noexcept { return bytes; }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID interfaceId, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override;
    Steinberg::tresult PLUGIN_API write (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesWritten) override;
    Steinberg::tresult PLUGIN_API seek (Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override;
    Steinberg::tresult PLUGIN_API tell (Steinberg::int64* pos) override;

    Steinberg::tresult PLUGIN_API getStreamSize (Steinberg::int64& size) override;
    Steinberg::tresult PLUGIN_API setStreamSize (Steinberg::int64 size) override;

private:
    StreamKind kind;
    Bytes bytes;
    size_t position = 0;
};

/** One parameter's points in a process call, up to a fixed number. */
class ParameterQueue final : public Steinberg::Vst::IParamValueQueue
{
public:
    TAVRIN_RAW_HOST_OBJECT (Steinberg::Vst::IParamValueQueue)

    void reset (Steinberg::Vst::ParamID id) noexcept;

    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return parameterId; }
    Steinberg::int32 PLUGIN_API getPointCount() override { return numPoints; }
    Steinberg::tresult PLUGIN_API getPoint (Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                            Steinberg::Vst::ParamValue& value) override;
    Steinberg::tresult PLUGIN_API addPoint (Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value,
                                            Steinberg::int32& index) override;

private:
    static constexpr int maxPoints = 8;
    Steinberg::Vst::ParamID parameterId = 0;
    Steinberg::int32 numPoints = 0;
    std::array<Steinberg::int32, maxPoints> offsets {};
    std::array<Steinberg::Vst::ParamValue, maxPoints> values {};
};

/** The parameter changes of one process call, in or out, in fixed storage. */
class ParameterChanges final : public Steinberg::Vst::IParameterChanges
{
public:
    TAVRIN_RAW_HOST_OBJECT (Steinberg::Vst::IParameterChanges)

    void clear() noexcept { numQueues = 0; }
    /** Adds one point for the parameter (a queue of its own the first time). */
    void add (Steinberg::Vst::ParamID id, Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value) noexcept;

    Steinberg::int32 PLUGIN_API getParameterCount() override { return numQueues; }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData (Steinberg::int32 index) override;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData (const Steinberg::Vst::ParamID& id,
                                                                   Steinberg::int32& index) override;

private:
    static constexpr int maxQueues = 32;
    std::array<ParameterQueue, maxQueues> queues {};
    Steinberg::int32 numQueues = 0;
};

/** The host application object handed to the module's initialize calls. */
class HostApplication final : public Steinberg::Vst::IHostApplication
{
public:
    TAVRIN_RAW_HOST_OBJECT (Steinberg::Vst::IHostApplication)

    Steinberg::tresult PLUGIN_API getName (Steinberg::Vst::String128 name) override;
    Steinberg::tresult PLUGIN_API createInstance (Steinberg::TUID cid, Steinberg::TUID interfaceId, void** obj) override;
};

#pragma GCC diagnostic pop

/** What the controller says about one parameter. */
struct ParameterInfo
{
    Steinberg::Vst::ParamID id;
    std::string title;
    bool isProgramChange;
};

/** Stereo audio for process calls: the host's input and output channels. */
struct StereoBlock
{
    explicit StereoBlock (int numSamples);
    std::array<std::vector<float>, 2> input, output;
};

/** One plug-in instance as a host makes it: the component initialised, its edit controller created
    from the class the component names, both connected to each other, the main buses active. */
class Instance
{
public:
    Instance();
    ~Instance();
    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    Steinberg::Vst::IComponent& component() const noexcept { return *comp; }
    Steinberg::Vst::IAudioProcessor& processor() const noexcept { return *audio; }
    Steinberg::Vst::IEditController& controller() const noexcept { return *edit; }

    /** Restores a block through IComponent::setState, then tells the controller (setComponentState). */
    Steinberg::tresult setState (const Bytes& block, StreamKind kind);
    /** The block IComponent::getState writes. */
    Bytes getState();

    /** The controller's parameters in its order (the program-change parameter last). */
    std::vector<ParameterInfo> parameters();

    /** setupProcessing (32-bit, realtime) with the maximum block size, then setActive and setProcessing. */
    void startProcessing (double sampleRate, int maxSamplesPerBlock);
    void stopProcessing();

    /** One process call over numSamples of the block's channels, from sample start on. */
    Steinberg::tresult process (StereoBlock& block, int start, int numSamples,
                                Steinberg::Vst::IParameterChanges* changes = nullptr);

    /** What the last process call reported back as changed parameters. */
    ParameterChanges& outputChanges() noexcept { return output; }

private:
    HostApplication host;
    Steinberg::Vst::IComponent* comp = nullptr;
    Steinberg::Vst::IAudioProcessor* audio = nullptr;
    Steinberg::Vst::IEditController* edit = nullptr;
    Steinberg::Vst::IConnectionPoint* componentPoint = nullptr;
    Steinberg::Vst::IConnectionPoint* controllerPoint = nullptr;
    bool processing = false;
    ParameterChanges output;
};

/** A block read from one of the committed inputs (tests/fuzz/seeds/vst3). */
Bytes readInput (const std::string& name);

/** A saved state unlike the defaults and unlike every program, so that any change shows: the
    processor's block alone (JUCE's binary XML), as a host may hand it over without the trailer. */
Bytes distinctState();

/** True when the block holds text that spells a non-finite number ("nan", "inf"). */
bool holdsNonFiniteText (const Bytes& block);

/** The component state inside a .vstpreset file (its "Comp" chunk), and the class it names. */
struct PresetChunk
{
    std::string classId; ///< 32 hexadecimal digits
    Bytes state;
};
PresetChunk readPresetComponentState (const Bytes& file);

/** The component class identifier as a .vstpreset file writes it. */
std::string presetClassId (const Steinberg::TUID& cid);

} // namespace tavrin::test::vst3
