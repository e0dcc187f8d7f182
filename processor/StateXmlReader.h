#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

namespace tavrin
{

/** Deepest element nesting a restored text may hold (the root counts as 1). Our blocks nest 2 deep;
    the bound keeps the tree's recursive copy and destruction far from the stack's end. */
constexpr int maxStateDepth = 16;

/** Most elements a restored text may hold. A block this system writes holds 15. */
constexpr int maxStateElements = 1024;

/** Most attributes one element may hold. A block this system writes holds 2 per element; the bound
    keeps the value tree's property look-up, linear in the count, from turning quadratic. */
constexpr int maxStateAttributesPerElement = 64;

/** Builds a value tree from the XML text of a saved state, with expat and without JUCE's XML parser
    or its value-tree conversion. Every element becomes a tree of its name and every attribute a
    text property (a name such as "base64:x" stays a plain name, its value plain text); character
    data, comments and CDATA sections are dropped. Only the five predefined entities and numeric
    references to legal XML characters are expanded: a document type, a processing instruction,
    malformed or non-UTF-8 text, a root other than rootType, or more than the bounds above give an
    invalid tree. Content after the root element is not read. A text cut inside its last closing
    tag ("</Param" for "</Parameters>") is read as if the tag were complete. */
juce::ValueTree readStateXml (const char* text, size_t numBytes, const juce::Identifier& rootType);

} // namespace tavrin
