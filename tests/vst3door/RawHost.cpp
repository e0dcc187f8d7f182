/*
 * Drives a built VST3 module through the SDK interfaces and throws std::runtime_error when set-up
 * fails. One process-wide Module supplies the factory from which each Instance creates its
 * component and controller. State travels between the two through MemoryStream objects, which must
 * be rewound between writing and reading, while parameter changes travel in fixed arrays so that a
 * process call needs no heap. Audio can be processed once startProcessing has run, and the
 * Instance destructor undoes the set-up in a fixed order. The functions at the end build or take
 * apart state blocks and preset files without touching the module.
 */
#include "tests/vst3door/RawHost.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <dlfcn.h>

namespace tavrin::test::vst3
{

using namespace Steinberg;

namespace
{
/** Throws with the text: these are set-up failures a test cannot go on after. */
[[noreturn]] void fail (const std::string& what)
{
    throw std::runtime_error (what);
}

// kResultOk and kResultTrue are the same value in the SDK, so this accepts calls that answer with
// either. Any other result, kResultFalse included, throws.
void check (tresult result, const char* what)
{
    if (result != kResultOk)
        fail (std::string (what) + " failed (" + std::to_string (result) + ")");
}

// The pointer returned carries the reference that queryInterface added, so the caller owes one
// release(). Instance pays it in its destructor for audio and both connection points.
template <typename Interface>
Interface* query (FUnknown* object, const char* what)
{
    void* result = nullptr;
    if (object == nullptr || object->queryInterface (Interface::iid, &result) != kResultOk || result == nullptr)
        fail (std::string ("no ") + what);
    return static_cast<Interface*> (result);
}
} // namespace

//==============================================================================
Module& Module::get()
{
    // A function-local static is built on the first call and destroyed at program exit. If the
    // constructor throws, the next call tries again.
    static Module module (TAVRIN_VST3_MODULE_FILE);
    return module;
}

Module::Module (const char* path)
{
    // RTLD_NOW resolves every symbol here, so a missing dependency fails at load and not in the
    // middle of a test. RTLD_LOCAL keeps the module's symbols from being used to resolve libraries
    // loaded later.
    handle = dlopen (path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        fail (std::string ("cannot load ") + path + ": " + dlerror());

    using EntryFunction = bool (*) (void*);
    using FactoryFunction = IPluginFactory* (*)();
    auto entry = reinterpret_cast<EntryFunction> (dlsym (handle, "ModuleEntry"));
    auto getFactory = reinterpret_cast<FactoryFunction> (dlsym (handle, "GetPluginFactory"));
    // The order of the conditions matters: entry is called only once both symbols are known to
    // exist, and it must succeed before the factory is asked for.
    if (entry == nullptr || getFactory == nullptr || ! entry (handle))
        fail ("the module does not enter");

    pluginFactory = getFactory();
    if (pluginFactory == nullptr)
        fail ("the module gives no factory");

    // Takes the first class whose category is the audio effect one. The factory may list others,
    // such as the edit controller's class, which Instance finds by asking the component.
    for (int32 i = 0; i < pluginFactory->countClasses(); ++i)
    {
        PClassInfo info {};
        if (pluginFactory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
        {
            // TUID is an array type, which cannot be assigned, hence the copy by bytes.
            std::memcpy (componentClassId, info.cid, sizeof (TUID));
            return;
        }
    }
    fail ("the factory has no audio component");
}

// The factory's code lives in the module, so it is released first, then ModuleExit runs, and only
// then is the library closed.
Module::~Module()
{
    pluginFactory->release();
    using ExitFunction = bool (*)();
    if (auto exit = reinterpret_cast<ExitFunction> (dlsym (handle, "ModuleExit")))
        exit();
    dlclose (handle);
}

//==============================================================================
const char* toString (StreamKind kind) noexcept
{
    return kind == StreamKind::sizeable ? "stream with ISizeableStream" : "plain IBStream";
}

MemoryStream::MemoryStream (StreamKind k, Bytes initialContents) : kind (k), bytes (std::move (initialContents)) {}

// The object has two FUnknown bases, so a request for FUnknown is answered through the IBStream
// one to avoid an ambiguous cast. A plain stream denies ISizeableStream although the class
// implements it, which makes the reader take its other path.
tresult PLUGIN_API MemoryStream::queryInterface (const TUID interfaceId, void** obj)
{
    if (FUnknownPrivate::iidEqual (interfaceId, FUnknown::iid) || FUnknownPrivate::iidEqual (interfaceId, IBStream::iid))
    {
        *obj = static_cast<IBStream*> (this);
        return kResultOk;
    }
    if (kind == StreamKind::sizeable && FUnknownPrivate::iidEqual (interfaceId, ISizeableStream::iid))
    {
        *obj = static_cast<ISizeableStream*> (this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API MemoryStream::read (void* buffer, int32 numBytes, int32* numBytesRead)
{
    // seek may leave the position past the end. Clamping it keeps the unsigned subtraction from
    // wrapping, and such a read delivers 0 bytes with kResultOk.
    const auto available = bytes.size() - std::min (position, bytes.size());
    const auto n = std::min (available, (size_t) std::max (numBytes, 0));
    if (n > 0)
        std::memcpy (buffer, bytes.data() + position, n);
    position += n;
    if (numBytesRead != nullptr)
        *numBytesRead = (int32) n;
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::write (void* buffer, int32 numBytes, int32* numBytesWritten)
{
    const auto n = (size_t) std::max (numBytes, 0);
    // Writing overwrites first and grows only as needed: with 10 bytes held and the position at 8,
    // writing 4 replaces two and extends the block to 12. A gap left by seeking past the end is
    // filled with zeros.
    if (bytes.size() < position + n)
        bytes.resize (position + n);
    if (n > 0)
        std::memcpy (bytes.data() + position, buffer, n);
    position += n;
    if (numBytesWritten != nullptr)
        *numBytesWritten = (int32) n;
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::seek (int64 pos, int32 mode, int64* result)
{
    // Any mode other than set or current counts from the end. With 10 bytes held, an end seek of
    // -4 lands on 6, and -11 is refused with the position unchanged.
    const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? (int64) position : (int64) bytes.size();
    if (base + pos < 0)
        return kResultFalse;
    position = (size_t) (base + pos);
    if (result != nullptr)
        *result = (int64) position;
    return kResultTrue;
}

tresult PLUGIN_API MemoryStream::tell (int64* pos)
{
    if (pos == nullptr)
        return kInvalidArgument;
    *pos = (int64) position;
    return kResultTrue;
}

tresult PLUGIN_API MemoryStream::getStreamSize (int64& size)
{
    size = (int64) bytes.size();
    return kResultOk;
}

// Growing appends zeros and a negative size empties the block. The position stays where it was,
// even if it now lies past the end.
tresult PLUGIN_API MemoryStream::setStreamSize (int64 size)
{
    bytes.resize ((size_t) std::max<int64> (size, 0));
    return kResultOk;
}

//==============================================================================
void ParameterQueue::reset (Vst::ParamID id) noexcept
{
    parameterId = id;
    numPoints = 0;
}

tresult PLUGIN_API ParameterQueue::getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value)
{
    if (index < 0 || index >= numPoints)
        return kResultFalse;
    sampleOffset = offsets[(size_t) index];
    value = values[(size_t) index];
    return kResultTrue;
}

// Points are kept in the order they are added, not sorted by offset, so callers must add them in
// ascending order if the reader expects that. A full queue refuses the point and leaves index
// alone.
tresult PLUGIN_API ParameterQueue::addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index)
{
    if (numPoints >= maxPoints)
        return kResultFalse;
    offsets[(size_t) numPoints] = sampleOffset;
    values[(size_t) numPoints] = value;
    index = numPoints++;
    return kResultTrue;
}

// A point is dropped silently when there is no queue left for a new parameter or its queue is
// full. The index serves first for the queue, then for the point, and is discarded.
void ParameterChanges::add (Vst::ParamID id, int32 sampleOffset, Vst::ParamValue value) noexcept
{
    int32 index = 0;
    if (auto* queue = addParameterData (id, index))
        queue->addPoint (sampleOffset, value, index);
}

Vst::IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData (int32 index)
{
    return index >= 0 && index < numQueues ? &queues[(size_t) index] : nullptr;
}

// Asking again for an id returns its existing queue, so a parameter never has two queues in one
// call. Pointers stay valid as queues are added, because the array never moves.
Vst::IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData (const Vst::ParamID& id, int32& index)
{
    for (int32 i = 0; i < numQueues; ++i)
    {
        if (queues[(size_t) i].getParameterId() == id)
        {
            index = i;
            return &queues[(size_t) i];
        }
    }
    if (numQueues >= maxQueues)
        return nullptr;
    // clear() only sets the queue count to zero, so a reused slot still holds the id and points of
    // an earlier call until this reset.
    queues[(size_t) numQueues].reset (id);
    index = numQueues;
    return &queues[(size_t) numQueues++];
}

//==============================================================================
tresult PLUGIN_API HostApplication::getName (Vst::String128 name)
{
    const char* text = "Tavrin Plessa raw test host";
    size_t i = 0;
    // String128 holds 128 characters. Stopping at 127 leaves room for the terminator.
    for (; text[i] != 0 && i < 127; ++i)
        name[i] = (Vst::TChar) text[i];
    name[i] = 0;
    return kResultOk;
}

// This host makes no objects for the module, message objects included. The pointer is nulled so
// that a caller that ignores the result does not use a stale one.
tresult PLUGIN_API HostApplication::createInstance (TUID, TUID, void** obj)
{
    *obj = nullptr;
    return kNotImplemented;
}

//==============================================================================
StereoBlock::StereoBlock (int numSamples)
{
    for (auto* channels : { &input, &output })
        for (auto& channel : *channels)
            channel.assign ((size_t) numSamples, 0.0f);
}

//==============================================================================
Instance::Instance()
{
    auto& module = Module::get();
    auto& factory = module.factory();

    void* object = nullptr;
    check (factory.createInstance (module.componentClass(), Vst::IComponent::iid, &object), "creating the component");
    // The cast from void* is valid only because IComponent::iid was the interface requested. The
    // same holds for the controller below.
    comp = static_cast<Vst::IComponent*> (object);
    check (comp->initialize (&host), "initialising the component");
    audio = query<Vst::IAudioProcessor> (comp, "IAudioProcessor");

    TUID controllerClass {};
    check (comp->getControllerClassId (controllerClass), "asking for the controller class");
    object = nullptr;
    check (factory.createInstance (controllerClass, Vst::IEditController::iid, &object), "creating the controller");
    edit = static_cast<Vst::IEditController*> (object);
    check (edit->initialize (&host), "initialising the controller");

    // The connection is made in both directions, since each side only learns of the peer passed to
    // its own connect call.
    componentPoint = query<Vst::IConnectionPoint> (comp, "component connection point");
    controllerPoint = query<Vst::IConnectionPoint> (edit, "controller connection point");
    check (componentPoint->connect (controllerPoint), "connecting the component");
    check (controllerPoint->connect (componentPoint), "connecting the controller");

    for (auto direction : { Vst::kInput, Vst::kOutput })
        check (comp->activateBus (Vst::kAudio, direction, 0, true), "activating a main bus");

    // A host hands the controller the component's state once both exist.
    MemoryStream state (StreamKind::sizeable);
    check (comp->getState (&state), "getState");
    // getState leaves the position at the end of what it wrote, so without the rewind the
    // controller would read nothing.
    state.seek (0, IBStream::kIBSeekSet, nullptr);
    edit->setComponentState (&state);
}

// Processing stops and the two sides are disconnected before either is terminated, and the
// references are released last, because every earlier step still calls through them.
Instance::~Instance()
{
    stopProcessing();
    componentPoint->disconnect (controllerPoint);
    controllerPoint->disconnect (componentPoint);
    componentPoint->release();
    controllerPoint->release();
    edit->terminate();
    comp->terminate();
    audio->release();
    edit->release();
    comp->release();
}

// The controller is given the state read back from the component, not the block passed in. After a
// rejected block it therefore still shows what the component really holds, and the caller gets the
// component's own verdict.
tresult Instance::setState (const Bytes& block, StreamKind kind)
{
    MemoryStream stream (kind, block);
    const auto result = comp->setState (&stream);

    MemoryStream state (StreamKind::sizeable);
    if (comp->getState (&state) == kResultOk)
    {
        state.seek (0, IBStream::kIBSeekSet, nullptr);
        edit->setComponentState (&state);
    }
    return result;
}

Bytes Instance::getState()
{
    MemoryStream stream (StreamKind::sizeable);
    check (comp->getState (&stream), "getState");
    return stream.contents();
}

std::vector<ParameterInfo> Instance::parameters()
{
    std::vector<ParameterInfo> result;
    for (int32 i = 0; i < edit->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        check (edit->getParameterInfo (i, info), "getParameterInfo");
        std::string title;
        // Titles are 16-bit characters in an array of 128. The cast keeps the low byte, so only
        // ASCII titles come through unchanged.
        for (size_t c = 0; c < 128 && info.title[c] != 0; ++c)
            title += (char) info.title[c];
        result.push_back ({ info.id, title, (info.flags & Vst::ParameterInfo::kIsProgramChange) != 0 });
    }
    return result;
}

void Instance::startProcessing (double sampleRate, int maxSamplesPerBlock)
{
    // The block size is passed on unchecked, so a test can declare 0. The set-up must come before
    // setActive, as VST3 allows setupProcessing only while the component is inactive.
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxSamplesPerBlock, sampleRate };
    check (audio->setupProcessing (setup), "setupProcessing");
    check (comp->setActive (true), "setActive");
    audio->setProcessing (true);
    processing = true;
}

// Does nothing unless startProcessing completed, so calling it before destruction, or twice, is
// harmless.
void Instance::stopProcessing()
{
    if (! processing)
        return;
    audio->setProcessing (false);
    comp->setActive (false);
    processing = false;
}

tresult Instance::process (StereoBlock& block, int start, int numSamples, Vst::IParameterChanges* changes)
{
    // The caller must keep start + numSamples within the block. The count itself is passed on as
    // given, so a negative or oversized one reaches the module.
    float* inputs[2] = { block.input[0].data() + start, block.input[1].data() + start };
    float* outputs[2] = { block.output[0].data() + start, block.output[1].data() + start };

    Vst::AudioBusBuffers inputBus {};
    inputBus.numChannels = 2;
    inputBus.channelBuffers32 = inputs;
    Vst::AudioBusBuffers outputBus {};
    outputBus.numChannels = 2;
    outputBus.channelBuffers32 = outputs;

    // Cleared before the call, so outputChanges() holds the last call's changes alone.
    output.clear();
    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = numSamples;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &inputBus;
    data.outputs = &outputBus;
    data.inputParameterChanges = changes;
    data.outputParameterChanges = &output;
    return audio->process (data);
}

//==============================================================================
Bytes readInput (const std::string& name)
{
    const auto path = std::string (TAVRIN_VST3_INPUTS_DIR) + "/" + name;
    std::ifstream file (path, std::ios::binary);
    if (! file)
        fail ("cannot read " + path);
    return Bytes (std::istreambuf_iterator<char> (file), {});
}

Bytes distinctState()
{
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters>"
        "<PARAM id=\"PLESSA\" value=\"0.111\"/><PARAM id=\"BODY\" value=\"0.222\"/>"
        "<PARAM id=\"AIR\" value=\"0.333\"/><PARAM id=\"MELODY\" value=\"0.444\"/>"
        "<PARAM id=\"TUNE\" value=\"0.555\"/><PARAM id=\"HARMONY\" value=\"0.666\"/>"
        "<PARAM id=\"MIX\" value=\"0.777\"/><PARAM id=\"MODE\" value=\"2\"/>"
        "<PARAM id=\"BYPASS\" value=\"1\"/><PARAM id=\"KEY\" value=\"5\"/>"
        "<PARAM id=\"SCALE\" value=\"3\"/><PARAM id=\"DETAIL\" value=\"0.123\"/>"
        "<PARAM id=\"HUMANIZE\" value=\"0.234\"/><PARAM id=\"SMOOTH\" value=\"0.345\"/></Parameters>";
    // The layout is a four-byte tag, the text length in four bytes, the text and a closing zero
    // that the length does not count. The length goes lowest byte first: 0x0234 would be written
    // as 34 02 00 00.
    Bytes block { 'V', 'C', '2', '!' };
    for (int i = 0; i < 4; ++i)
        block.push_back ((uint8_t) (xml.size() >> (8 * i)));
    block.insert (block.end(), xml.begin(), xml.end());
    block.push_back (0);
    return block;
}

bool holdsNonFiniteText (const Bytes& block)
{
    std::string text (block.begin(), block.end());
    // tolower is undefined for negative values other than EOF, so bytes above 127 must go through
    // unsigned char. The search that follows also matches inside longer words.
    std::transform (text.begin(), text.end(), text.begin(), [] (char c) { return (char) std::tolower ((unsigned char) c); });
    return text.find ("nan") != std::string::npos || text.find ("inf") != std::string::npos;
}

namespace
{
// memcpy is used because the position need not be aligned. Neither reader checks bounds, so
// callers must first make sure the bytes exist.
uint32_t littleEndian32 (const Bytes& b, size_t at) { uint32_t v = 0; std::memcpy (&v, b.data() + at, 4); return v; }
uint64_t littleEndian64 (const Bytes& b, size_t at) { uint64_t v = 0; std::memcpy (&v, b.data() + at, 8); return v; }
} // namespace

PresetChunk readPresetComponentState (const Bytes& file)
{
    // "VST3", version (4 bytes), class ID (32 ASCII characters), offset of the chunk list (8 bytes);
    // the list: "List", entry count (4 bytes), entries of ID (4), offset (8) and size (8).
    constexpr size_t headerSize = 48, entrySize = 20;
    if (file.size() < headerSize || std::memcmp (file.data(), "VST3", 4) != 0)
        fail ("not a .vstpreset file");

    PresetChunk chunk;
    chunk.classId.assign (reinterpret_cast<const char*> (file.data()) + 8, 32);

    const auto list = littleEndian64 (file, 40);
    // The header check guarantees at least 48 bytes, so the subtraction cannot wrap, and the 8
    // bytes kept free cover both the tag and the entry count read next.
    if (list > file.size() - 8 || std::memcmp (file.data() + list, "List", 4) != 0)
        fail ("no chunk list");

    const auto entries = littleEndian32 (file, (size_t) list + 4);
    for (uint32_t i = 0; i < entries; ++i)
    {
        // With the list at 1000, entry 1 starts at 1000 + 8 + 20 = 1028, its offset field at 1032
        // and its size field at 1040.
        const auto entry = (size_t) list + 8 + entrySize * i;
        // The entry count comes from the file, so a count larger than the data ends the loop here
        // and leads to the failure below.
        if (entry + entrySize > file.size())
            break;
        if (std::memcmp (file.data() + entry, "Comp", 4) == 0)
        {
            const auto offset = littleEndian64 (file, entry + 4), size = littleEndian64 (file, entry + 12);
            // Comparing size with what remains after offset avoids the overflow that offset + size
            // could have with huge values.
            if (offset > file.size() || size > file.size() - offset)
                fail ("the component chunk lies outside the file");
            chunk.state.assign (file.begin() + (std::ptrdiff_t) offset, file.begin() + (std::ptrdiff_t) (offset + size));
            return chunk;
        }
    }
    fail ("no component chunk");
}

std::string presetClassId (const TUID& cid)
{
    std::string text;
    char digits[3];
    for (size_t i = 0; i < sizeof (TUID); ++i)
    {
        // Without the cast to uint8_t a negative char would be sign-extended: the byte AB would
        // print as FFFFFFAB and be cut to FF by the three-character buffer.
        std::snprintf (digits, sizeof (digits), "%02X", (unsigned) (uint8_t) cid[i]);
        text += digits;
    }
    return text;
}

} // namespace tavrin::test::vst3
