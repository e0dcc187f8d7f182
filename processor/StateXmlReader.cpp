#include "processor/StateXmlReader.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace tavrin
{

namespace
{
static_assert (std::is_same_v<XML_Char, char>, "expat must hand over UTF-8 text");

struct ParserDeleter
{
    void operator() (XML_ParserStruct* parser) const noexcept { XML_ParserFree (parser); }
};

using ParserPointer = std::unique_ptr<XML_ParserStruct, ParserDeleter>;

/** Tree building from expat's callbacks. Nothing may leave a callback as an exception (expat is C),
    so every failure, an allocation failure included, stops the parser and marks the text rejected. */
class TreeBuilder
{
public:
    TreeBuilder (XML_Parser p, const juce::Identifier& expectedRoot) : parser (p), rootType (expectedRoot)
    {
        XML_SetUserData (parser, this);
        XML_SetElementHandler (parser, onStartElement, onEndElement);
        XML_SetStartDoctypeDeclHandler (parser, onRejected<const XML_Char*, const XML_Char*, const XML_Char*, int>);
        XML_SetProcessingInstructionHandler (parser, onRejected<const XML_Char*, const XML_Char*>);
        XML_SetSkippedEntityHandler (parser, onRejected<const XML_Char*, int>);
        open.reserve ((size_t) maxStateDepth);
    }

    /** Name of the innermost element still open, or empty at the top level. */
    juce::String innermostOpenName() const { return open.empty() ? juce::String() : open.back().getType().toString(); }

    juce::ValueTree takeRoot() { return rootClosed && ! rejected ? root : juce::ValueTree(); }

private:
    static TreeBuilder& from (void* userData) noexcept { return *static_cast<TreeBuilder*> (userData); }

    template <typename... Args>
    static void XMLCALL onRejected (void* userData, Args...) noexcept { from (userData).reject(); }

    static void XMLCALL onStartElement (void* userData, const XML_Char* name, const XML_Char** attributes) noexcept
    {
        auto& self = from (userData);

        try
        {
            self.startElement (name, attributes);
        }
        catch (...)
        {
            self.reject();
        }
    }

    static void XMLCALL onEndElement (void* userData, const XML_Char*) noexcept
    {
        auto& self = from (userData);

        if (self.rejected)
            return;

        self.open.pop_back();

        // Like JUCE's reader, nothing after the root element is looked at.
        if (self.open.empty())
        {
            self.rootClosed = true;
            XML_StopParser (self.parser, XML_FALSE);
        }
    }

    void startElement (const XML_Char* name, const XML_Char** attributes)
    {
        if (rejected)
            return;

        if ((int) open.size() >= maxStateDepth || ++elements > maxStateElements)
            return reject();

        const auto tagName = juce::String::fromUTF8 (name);

        if (open.empty() && tagName != rootType.toString())
            return reject();

        juce::ValueTree element { juce::Identifier (tagName) };

        for (int i = 0; attributes[i] != nullptr; i += 2)
        {
            if (i / 2 >= maxStateAttributesPerElement)
                return reject();

            element.setProperty (juce::Identifier (juce::String::fromUTF8 (attributes[i])),
                                 juce::String::fromUTF8 (attributes[i + 1]), nullptr);
        }

        if (open.empty())
            root = element;
        else
            open.back().appendChild (element, nullptr);

        open.push_back (element);
    }

    void reject() noexcept
    {
        rejected = true;
        XML_StopParser (parser, XML_FALSE);
    }

    XML_Parser parser;
    const juce::Identifier& rootType;
    juce::ValueTree root;
    std::vector<juce::ValueTree> open;
    int elements = 0;
    bool rejected = false;
    bool rootClosed = false;
};

bool isNameCharacter (char c) noexcept
{
    return c != '>' && c != '<' && c != '/' && c != '=' && c != '"' && c != '\'' && c != '&'
        && c != ' ' && c != '\t' && c != '\r' && c != '\n';
}

/** Where a cut last closing tag starts: the text ends with "</" and name characters, no '>'.
    Returns numBytes when the text does not end that way. */
size_t findCutClosingTag (const char* text, size_t numBytes) noexcept
{
    size_t start = numBytes;

    while (start > 0 && isNameCharacter (text[start - 1]))
        --start;

    return start >= 2 && text[start - 2] == '<' && text[start - 1] == '/' ? start - 2 : numBytes;
}

/** Expat copies what it is given into a buffer of its own; in pieces, that buffer stays the size of a
    piece (or of the longest token) rather than of the whole text. */
constexpr size_t parsePieceBytes = 64 * 1024;

bool feed (XML_Parser parser, const char* data, size_t numBytes, bool isFinal)
{
    for (;;)
    {
        const auto piece = std::min (numBytes, parsePieceBytes);
        const bool last = piece == numBytes;

        if (XML_Parse (parser, data, (int) piece, last && isFinal ? XML_TRUE : XML_FALSE) != XML_STATUS_OK)
            return false;

        if (last)
            return true;

        data += piece;
        numBytes -= piece;
    }
}
} // namespace

juce::ValueTree readStateXml (const char* text, size_t numBytes, const juce::Identifier& rootType)
{
    // The encoding given here overrides any that the document declares: the text is UTF-8.
    ParserPointer parser { XML_ParserCreate ("UTF-8") };

    if (parser == nullptr)
        return {};

    TreeBuilder builder (parser.get(), rootType);

    const auto cut = findCutClosingTag (text, numBytes);

    if (cut == numBytes)
    {
        feed (parser.get(), text, numBytes, true);
        return builder.takeRoot();
    }

    // Everything before the cut tag first; then the tag, completed when what it holds so far is
    // the start of the innermost open element's name.
    if (! feed (parser.get(), text, cut, false))
        return builder.takeRoot();

    const auto openName = builder.innermostOpenName();
    const auto cutNameBytes = numBytes - cut - 2;

    if (openName.isNotEmpty() && cutNameBytes <= openName.getNumBytesAsUTF8()
        && std::memcmp (openName.toRawUTF8(), text + cut + 2, cutNameBytes) == 0)
    {
        const auto closingTag = "</" + openName + ">";
        feed (parser.get(), closingTag.toRawUTF8(), closingTag.getNumBytesAsUTF8(), true);
    }
    else
    {
        feed (parser.get(), text + cut, numBytes - cut, true);
    }

    return builder.takeRoot();
}

} // namespace tavrin
