#include "processor/StateValidation.h"

#include "processor/StateXmlReader.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <locale.h>

#if JUCE_MAC
 #include <xlocale.h>
#endif

namespace tavrin
{

namespace
{
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };
const juce::Identifier parameterElementType { "PARAM" };

/** Magic number at the start of JUCE's binary XML block ("VC2!" little-endian). */
constexpr uint32_t binaryXmlMagic = 0x21324356;

/** Bytes before the XML text: magic number and text length. */
constexpr int binaryXmlHeaderSize = 8;

/** strtod in the "C" locale: saved values always use '.' whatever locale the host has set. */
double parseNumberInCLocale (const char* text, char** end)
{
   #if JUCE_WINDOWS
    static const _locale_t cLocale = _create_locale (LC_NUMERIC, "C");
    return _strtod_l (text, end, cLocale);
   #else
    static const locale_t cLocale = newlocale (LC_NUMERIC_MASK, "C", (locale_t) nullptr);
    return strtod_l (text, end, cLocale);
   #endif
}

/** What a saved value's text holds. */
enum class ValueText
{
    number,    ///< one finite number
    notFinite, ///< one number that is not finite: NaN, an infinity, or beyond the double range
    other      ///< nothing, or more than a number
};

/** Parses the whole text as one number; result is set for a finite one. */
ValueText parseWholeNumber (const juce::String& text, double& result)
{
    const char* const start = text.toRawUTF8();
    char* end = nullptr;
    const auto value = parseNumberInCLocale (start, &end);

    if (end == start || end != start + std::strlen (start))
        return ValueText::other;

    if (! std::isfinite (value))
        return ValueText::notFinite;

    result = value;
    return ValueText::number;
}

/** A parameter's default as a raw (unnormalised) value. */
double defaultRawValue (const juce::RangedAudioParameter& parameter)
{
    return parameter.convertFrom0to1 (parameter.getDefaultValue());
}

/** Strict UTF-8 (RFC 3629) up to the first zero byte or the end: no overlong forms, surrogates or
    values beyond U+10FFFF. JUCE's own check lets overlong forms through, on which its string
    copies miscount and write past their buffers. */
bool isWellFormedUtf8 (const uint8_t* p, int size)
{
    for (int i = 0; i < size && p[i] != 0;)
    {
        const auto lead = p[i];
        int length = 1;
        uint32_t lowest = 0, value = lead;

        if (lead >= 0x80)
        {
            if (lead >= 0xc2 && lead <= 0xdf)      { length = 2; lowest = 0x80;    value = lead & 0x1fu; }
            else if (lead >= 0xe0 && lead <= 0xef) { length = 3; lowest = 0x800;   value = lead & 0x0fu; }
            else if (lead >= 0xf0 && lead <= 0xf4) { length = 4; lowest = 0x10000; value = lead & 0x07u; }
            else return false;

            if (i + length > size)
                return false;

            for (int k = 1; k < length; ++k)
            {
                if ((p[i + k] & 0xc0) != 0x80)
                    return false;
                value = (value << 6) | (p[i + k] & 0x3fu);
            }

            if (value < lowest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
                return false;
        }

        i += length;
    }

    return true;
}

/** The tree's elements, itself included. */
int countElements (const juce::ValueTree& tree)
{
    int count = 1;

    for (const auto& child : tree)
        count += countElements (child);

    return count;
}

/** Unwraps JUCE's binary XML wrapping and reads the text into a tree: the magic number, a positive
    length, then the next min(length, size - 8) bytes up to the first zero byte as UTF-8 (what follows,
    such as the zero byte JUCE writes or a host's trailer, is not read). The text must be well-formed
    UTF-8 and is read by readStateXml, never by JUCE's XML parser. */
juce::ValueTree readTreeFromBlock (const void* data, int sizeInBytes, const juce::Identifier& rootType)
{
    if (sizeInBytes <= binaryXmlHeaderSize || juce::ByteOrder::littleEndianInt (data) != binaryXmlMagic)
        return {};

    const auto textLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (textLength <= 0)
        return {};

    const auto* textStart = static_cast<const char*> (data) + binaryXmlHeaderSize;
    const auto textBytes = (size_t) juce::jmin (sizeInBytes - binaryXmlHeaderSize, textLength);
    const auto* zero = static_cast<const char*> (std::memchr (textStart, 0, textBytes));
    const auto numBytes = zero != nullptr ? (size_t) (zero - textStart) : textBytes;

    if (! isWellFormedUtf8 (reinterpret_cast<const uint8_t*> (textStart), (int) numBytes))
        return {};

    return readStateXml (textStart, numBytes, rootType);
}
} // namespace

bool validateStateTree (juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& parameters)
{
    if (! tree.isValid() || tree.getType() != parameters.state.getType())
        return false;

    juce::StringArray seenIds;

    for (auto child : tree)
    {
        const auto id = child.getProperty (idProperty).toString();
        auto* parameter = parameters.getParameter (id);

        if (parameter == nullptr)
            continue; // not a parameter: carried along untouched

        if (seenIds.contains (id) || ! child.hasProperty (valueProperty))
            return false;

        seenIds.add (id);

        double parsed = 0.0;
        const auto text = parseWholeNumber (child.getProperty (valueProperty).toString().trim(), parsed);

        if (text == ValueText::other)
            return false;

        // A host's NaN could reach a parameter and be saved before the VST3 wrapper was mended;
        // such a value restores as the parameter's default, so the session still opens.
        if (text == ValueText::notFinite)
            parsed = defaultRawValue (*parameter);

        const auto& range = parameter->getNormalisableRange();
        const auto clamped = (float) juce::jlimit ((double) range.start, (double) range.end, parsed);
        child.setProperty (valueProperty, (double) range.snapToLegalValue (clamped), nullptr);
    }

    return true;
}

juce::ValueTree readStateBlock (const void* data, int sizeInBytes,
                                const juce::AudioProcessorValueTreeState& parameters)
{
    // One unsigned test covers 0, negative sizes and sizes above the limit.
    if (data == nullptr || (uint32_t) sizeInBytes - 1u > maxStateBlockSize - 1u)
        return {};

    auto tree = readTreeFromBlock (data, sizeInBytes, parameters.state.getType());

    if (! tree.isValid())
        return {};

    for (const auto* id : backFilledParameterIds)
    {
        if (! tree.getChildWithProperty (idProperty, juce::String (id)).isValid())
        {
            juce::ValueTree child (parameterElementType);
            child.setProperty (idProperty, juce::String (id), nullptr);
            child.setProperty (valueProperty, 0.0, nullptr);
            tree.appendChild (child, nullptr);
        }
    }

    if (! validateStateTree (tree, parameters))
        return {};

    return tree;
}

namespace
{
/** The block's tree with every parameter named, or an invalid tree when the block is ignored. */
juce::ValueTree treeToRestore (juce::AudioProcessorValueTreeState& parameters, const void* data, int sizeInBytes)
{
    auto tree = readStateBlock (data, sizeInBytes, parameters);

    if (! tree.isValid())
        return {};

    // JUCE 7's tree connects a parameter the tree does not name to a new, empty child and so
    // resets it to its default. Naming it with its current value keeps it as it is.
    for (auto* parameter : parameters.processor.getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            const auto& id = ranged->getParameterID();

            if (! tree.getChildWithProperty (idProperty, id).isValid())
            {
                juce::ValueTree child (parameterElementType);
                child.setProperty (idProperty, id, nullptr);
                child.setProperty (valueProperty, (double) parameters.getRawParameterValue (id)->load(), nullptr);
                tree.appendChild (child, nullptr);
            }
        }
    }

    // What is restored is saved again in full, and must restore again: naming the parameters must
    // not take the tree past what the reader accepts.
    if (countElements (tree) > maxStateElements)
        return {};

    return tree;
}
} // namespace

void restoreStateBlock (juce::AudioProcessorValueTreeState& parameters, const void* data, int sizeInBytes)
{
    juce::ValueTree tree;

    // Reading allocates in proportion to the block; running out of memory on the way ignores the
    // block like any other failure rather than letting the exception leave into the host.
    try
    {
        tree = treeToRestore (parameters, data, sizeInBytes);
    }
    catch (const std::bad_alloc&)
    {
        return;
    }

    if (tree.isValid())
        parameters.replaceState (tree);
}

void writeStateBlock (juce::AudioProcessorValueTreeState& parameters, juce::MemoryBlock& destination)
{
    auto state = parameters.copyState();

    // A saved block never holds a non-finite value: a parameter whose value is not finite is saved
    // with its default, as a restore would read it.
    for (auto child : state)
    {
        if (auto* parameter = parameters.getParameter (child.getProperty (idProperty).toString()))
            if (! std::isfinite ((double) child.getProperty (valueProperty)))
                child.setProperty (valueProperty, defaultRawValue (*parameter), nullptr);
    }

    if (const auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destination);
}

} // namespace tavrin
