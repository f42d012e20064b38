#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** XML from outside the program (state blobs, reference files), read without trusting it.

    JUCE's XmlDocument parses nested elements recursively, so a few hundred kilobytes of
    unclosed tags overflow the stack and kill the process. Our own documents are at most five
    elements deep (PARAMETERS > MatchEQ > Target > Temporal > T), so anything nested much
    deeper is refused before JUCE sees it. */
namespace SafeXml
{
/** The deepest element level accepted; the root element is level 1. */
constexpr int maxDepth = 32;

/** True when JUCE's parser can be given `text` without risk: up to the end of the root
    element, where JUCE stops reading, the text is well-formed UTF-8 and a plain document with
    no element deeper than `depthLimit`. One linear pass with no recursion. Whatever the pass
    cannot follow exactly as JUCE would is refused too: entities other than the five
    predefined ones and numeric character references (JUCE expands the rest from a DTD, or
    jumps to the next ';' wherever it is), tags that JUCE reads in a lenient way of its own
    (unquoted attribute values, a space after '<'), processing instructions inside an element
    (JUCE never returns from one followed by text), and a text that ends before its root
    element does. */
bool isSafeToParse (const juce::String& text, int depthLimit = maxDepth);

/** juce::parseXML for untrusted text: null for text that isSafeToParse refuses or that is not
    XML. */
std::unique_ptr<juce::XmlElement> parse (const juce::String& text);

/** juce::AudioProcessor::getXmlFromBinary for untrusted blocks: the magic number 0x21324356,
    a declared text length above 0, and the text (the declared length or the rest of the
    block, whichever is shorter) read through parse. Null for anything else. */
std::unique_ptr<juce::XmlElement> fromBinary (const void* data, int sizeInBytes);
} // namespace SafeXml
