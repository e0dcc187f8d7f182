#include "tests/processor/LegacyStateReader.h"

#include "processor/StateValidation.h"

#include <cstring>

// The restore's reading as it was before saved states were read with expat: a list of patterns
// refused before JUCE's XML parser and the value tree's XML conversion are given the text. Kept
// only to compare the two readers on inputs that the old one is known to read safely.

namespace tavrin::test
{

namespace
{
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };
const juce::Identifier parameterElementType { "PARAM" };

constexpr uint32_t binaryXmlMagic = 0x21324356;
constexpr int binaryXmlHeaderSize = 8;
constexpr int maxStateTagCount = 1024;

/** True when the numeric character reference at p ("&#...") is one JUCE's parser reads safely:
    "&#" then 1..12 decimal or "x" and 1..8 hex digits, then ';', naming a Unicode scalar value
    other than 0. JUCE's parser steps past the end of the text on an unfinished hex reference and
    writes malformed UTF-8 for a value beyond U+10FFFF or in the surrogate range. */
bool isSafeCharacterReference (const char* p)
{
    p += 2; // "&#"
    const bool hex = (*p == 'x' || *p == 'X');
    if (hex)
        ++p;

    const int maxDigits = hex ? 8 : 12;
    int64_t value = 0;
    int digits = 0;

    for (; *p != ';'; ++p)
    {
        const auto digit = hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (uint8_t) *p)
                               : (*p >= '0' && *p <= '9' ? *p - '0' : -1);

        if (digit < 0 || ++digits > maxDigits)
            return false;

        value = value * (hex ? 16 : 10) + digit;
    }

    return digits > 0 && value > 0 && value <= 0x10ffff && (value < 0xd800 || value > 0xdfff);
}

/** A text JUCE's parser may be given: no document type (whose entities can expand into further,
    self-referencing markup), no processing instruction but the leading XML declaration (JUCE's
    parser loops forever on one inside an element), only well-formed numeric character
    references, and a bounded number of tags (see maxStateTagCount). */
bool isSafeToParse (const juce::String& text)
{
    if (text.contains ("<!DOCTYPE"))
        return false;

    auto afterDeclaration = text.trimStart();

    if (afterDeclaration.startsWith ("<?xml"))
        afterDeclaration = afterDeclaration.fromFirstOccurrenceOf ("?>", false, false);

    if (afterDeclaration.contains ("<?"))
        return false;

    // Byte by byte: stepping a character pointer through malformed UTF-8 can run past the end.
    int tags = 0;

    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        if (*p == '<' && ++tags > maxStateTagCount)
            return false;

        if (*p == '&' && p[1] == '#' && ! isSafeCharacterReference (p))
            return false;
    }

    return true;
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

/** JUCE's getXmlFromBinary with guards for hostile text: magic number, a positive length, and the
    next min(length, size - 8) bytes as UTF-8, which must be well-formed and safe to parse. */
std::unique_ptr<juce::XmlElement> readXmlFromBlock (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= binaryXmlHeaderSize || juce::ByteOrder::littleEndianInt (data) != binaryXmlMagic)
        return {};

    const auto textLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (textLength <= 0)
        return {};

    const auto* textStart = static_cast<const char*> (data) + binaryXmlHeaderSize;
    const auto textBytes = juce::jmin (sizeInBytes - binaryXmlHeaderSize, textLength);

    // JUCE's strings and XML parser step through UTF-8 trusting its lead bytes; malformed text
    // would make them read past the end of the buffer.
    if (! isWellFormedUtf8 (reinterpret_cast<const uint8_t*> (textStart), textBytes))
        return {};

    const auto text = juce::String::fromUTF8 (textStart, textBytes);

    if (! isSafeToParse (text))
        return {};

    return juce::parseXML (text);
}
} // namespace

juce::ValueTree readStateBlockWithJuceParser (const void* data, int sizeInBytes,
                                              const juce::AudioProcessorValueTreeState& parameters)
{
    // One unsigned test covers 0, negative sizes and sizes above the limit.
    if (data == nullptr || (uint32_t) sizeInBytes - 1u > maxStateBlockSize - 1u)
        return {};

    const auto xml = readXmlFromBlock (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType().toString()))
        return {};

    auto tree = juce::ValueTree::fromXml (*xml);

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

} // namespace tavrin::test
