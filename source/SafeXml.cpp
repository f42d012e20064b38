#include "SafeXml.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace SafeXml
{
namespace
{
constexpr juce::uint32 stateBlobMagic = 0x21324356; // what copyXmlToBinary writes first

// The scan works on the bytes of the String's UTF-8 text, the same text JUCE's parser walks
// one character at a time. Every delimiter that matters is ASCII, so where the text is
// well-formed UTF-8 both see the same delimiters at the same places.

bool isWellFormedUtf8 (const char* begin, const char* end) noexcept
{
    for (auto* s = reinterpret_cast<const unsigned char*> (begin); s < reinterpret_cast<const unsigned char*> (end);)
    {
        const unsigned lead = *s;
        if (lead < 0x80)
        {
            ++s;
            continue;
        }

        // JUCE steps over as many bytes as the lead byte announces without looking at them,
        // and decodes overlong forms to plain ASCII (0xC0 0xBC reads as '<'): both would let it
        // see markup where a byte scan sees none.
        const int extra = lead >= 0xF0 ? 3 : (lead >= 0xE0 ? 2 : 1);
        if (lead < 0xC2 || lead > 0xF4)
            return false;

        juce::uint32 codePoint = lead & (0x3Fu >> extra);
        for (int i = 1; i <= extra; ++i)
        {
            if ((s[i] & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (s[i] & 0x3Fu);
        }

        const juce::uint32 lowest[] = { 0, 0x80, 0x800, 0x10000 };
        if (codePoint < lowest[extra] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;

        s += extra + 1;
    }

    return true;
}

bool startsWith (const char* p, const char* prefix) noexcept
{
    return std::strncmp (p, prefix, std::strlen (prefix)) == 0;
}

/** Just past the first `terminator` at or after p, or null when there is none. */
const char* after (const char* p, const char* terminator) noexcept
{
    const auto* found = std::strstr (p, terminator);
    return found == nullptr ? nullptr : found + std::strlen (terminator);
}

// JUCE's own sets: the bytes its whitespace skip passes over, and the ASCII characters its
// tag and attribute names are made of (other bytes are refused where a name may go).
bool isSpace (char c) noexcept
{
    return c == ' ' || (c >= 9 && c <= 13);
}

bool isNameChar (char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == ':' || c == '.';
}

/** Skips whitespace, comments and processing instructions, as JUCE does between tokens.
    Null when a comment or processing instruction never ends. */
const char* skipSpaceAndComments (const char* p) noexcept
{
    for (;;)
    {
        while (isSpace (*p))
            ++p;

        if (startsWith (p, "<!--"))
            p = after (p + 4, "-->");
        else if (startsWith (p, "<?"))
            p = after (p + 2, "?>");
        else
            return p;

        if (p == nullptr)
            return nullptr;
    }
}

/** p is at '&': just past a predefined entity or a numeric character reference, which JUCE
    reads in place (names ignoring case, at most 8 hex or 12 decimal digits); null for anything
    else. */
const char* skipEntity (const char* p) noexcept
{
    ++p;
    for (const char* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        if (juce::CharacterFunctions::compareIgnoreCaseUpTo (juce::CharPointer_ASCII (p),
                                                             juce::CharPointer_ASCII (name),
                                                             static_cast<int> (std::strlen (name))) == 0)
            return p + std::strlen (name);

    if (*p++ != '#')
        return nullptr;

    const bool hex = *p == 'x' || *p == 'X';
    if (hex)
        ++p;

    int digits = 0;
    while (hex ? juce::CharacterFunctions::getHexDigitValue (static_cast<juce::juce_wchar> (*p)) >= 0
               : (*p >= '0' && *p <= '9'))
    {
        ++p;
        ++digits;
    }

    if (digits == 0 || digits > (hex ? 8 : 12) || *p != ';')
        return nullptr;

    return p + 1;
}

/** p is at the '<' of a start tag: just past its '>' or "/>", or null when the tag is not a
    plain name followed by name="value" attributes. */
const char* skipStartTag (const char* p, bool& selfClosing) noexcept
{
    ++p;
    if (!isNameChar (*p))
        return nullptr;
    while (isNameChar (*p))
        ++p;

    for (;;)
    {
        if ((p = skipSpaceAndComments (p)) == nullptr)
            return nullptr;

        if (*p == '>' || (p[0] == '/' && p[1] == '>'))
        {
            selfClosing = *p == '/';
            return p + (selfClosing ? 2 : 1);
        }

        if (!isNameChar (*p))
            return nullptr;
        while (isNameChar (*p))
            ++p;

        if ((p = skipSpaceAndComments (p)) == nullptr || *p != '=')
            return nullptr;
        if ((p = skipSpaceAndComments (p + 1)) == nullptr)
            return nullptr;

        const char quote = *p;
        if (quote != '"' && quote != '\'')
            return nullptr;

        for (++p; *p != quote;)
        {
            if (*p == 0)
                return nullptr;
            if (*p == '&')
            {
                if ((p = skipEntity (p)) == nullptr)
                    return nullptr;
            }
            else
            {
                ++p;
            }
        }
        ++p;
    }
}

/** Skips element content (text, entities, comments, CDATA) up to the next '<' of a start or
    end tag. Null when the text ends first or holds something else. That includes processing
    instructions: JUCE loops forever on one that is followed by text. */
const char* skipContent (const char* p) noexcept
{
    for (;;)
    {
        if (*p == 0)
            return nullptr;

        if (*p == '&')
        {
            p = skipEntity (p);
        }
        else if (*p != '<')
        {
            ++p;
            continue;
        }
        else if (startsWith (p, "<!--"))
        {
            p = after (p + 4, "-->");
        }
        else if (startsWith (p, "<![CDATA["))
        {
            p = after (p + 9, "]]>");
        }
        else
        {
            return p[1] == '?' ? nullptr : p;
        }

        if (p == nullptr)
            return nullptr;
    }
}

/** Skips what JUCE allows before the root element: whitespace, comments, processing
    instructions (the XML declaration is one) and a DOCTYPE, which JUCE ends by counting '<'
    against '>'. Null when one of them never ends. */
const char* skipProlog (const char* p) noexcept
{
    if ((p = skipSpaceAndComments (p)) == nullptr || !startsWith (p, "<!DOCTYPE"))
        return p;

    p += 9;
    for (int open = 1; open > 0; ++p)
    {
        if (*p == 0)
            return nullptr;
        open += *p == '<' ? 1 : (*p == '>' ? -1 : 0);
    }

    return skipSpaceAndComments (p);
}

/** Just past the root element's end, where JUCE stops reading; null when the document is
    nested deeper than depthLimit or is not one the scan can follow. */
const char* endOfDocument (const char* p, int depthLimit) noexcept
{
    p = skipProlog (p);
    if (p == nullptr || *p != '<')
        return nullptr;

    for (int depth = 0;;) // elements open around p
    {
        // p is at a start tag, of an element at level depth + 1.
        if (depth >= depthLimit)
            return nullptr;

        bool selfClosing = false;
        if ((p = skipStartTag (p, selfClosing)) == nullptr)
            return nullptr;
        if (!selfClosing)
            ++depth;

        // Close elements until the next start tag. JUCE skips an end tag to its first '>'
        // without reading its name.
        for (;;)
        {
            if (depth == 0)
                return p;
            if ((p = skipContent (p)) == nullptr)
                return nullptr;
            if (p[1] != '/')
                break;
            if ((p = after (p, ">")) == nullptr)
                return nullptr;
            --depth;
        }
    }
}
} // namespace

bool isSafeToParse (const juce::String& text, int depthLimit)
{
    const char* begin = text.toRawUTF8();
    const char* end = endOfDocument (begin, depthLimit);
    return end != nullptr && isWellFormedUtf8 (begin, end);
}

std::unique_ptr<juce::XmlElement> parse (const juce::String& text)
{
    if (!isSafeToParse (text))
        return {};

    return juce::parseXML (text);
}

std::unique_ptr<juce::XmlElement> fromBinary (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != stateBlobMagic)
        return {};

    // JUCE reads the length as a signed int: 2^31 and above count as negative.
    const auto declared = juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (declared == 0 || declared > static_cast<juce::uint32> (std::numeric_limits<int>::max()))
        return {};

    const auto length = std::min (sizeInBytes - 8, static_cast<int> (declared));
    return parse (juce::String::fromUTF8 (static_cast<const char*> (data) + 8, length));
}
} // namespace SafeXml
