// The checker walks the text once, keeping the names of the open
// elements on a stack; each construct is a small function that consumes
// it or says what is wrong.
#include "brand/xml_check.h"

#include <ctype.h>
#include <string.h>

#include <vector>

#include "brand/utf16_text.h"

namespace {

struct Scan {
    const std::string& text;
    size_t at;
    std::string problem;
    XmlDocument* document = nullptr;
    std::vector<long> openIndex;        // the open elements' indices in document->elements
    size_t countedTo = 0, countedLines = 1;

    bool atEnd() const { return at >= text.size(); }
    char peek() const { return atEnd() ? '\0' : text[at]; }
    bool startsWith(const char* word) const { return text.compare(at, strlen(word), word) == 0; }
};

// The line of `at`, counted on from the last position asked about, so that
// a document with many elements is counted through once.
size_t lineAt(Scan* scan, size_t at)
{
    if (at < scan->countedTo) {
        scan->countedTo = 0;
        scan->countedLines = 1;
    }
    for (; scan->countedTo < at && scan->countedTo < scan->text.size(); scan->countedTo++)
        scan->countedLines += scan->text[scan->countedTo] == '\n';
    return scan->countedLines;
}

bool fail(Scan* scan, const std::string& reason)
{
    if (scan->problem.empty())
        scan->problem = "line " + std::to_string(lineAt(scan, scan->at)) + ": " + reason;
    return false;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || (unsigned char)c >= 0x80;
}

bool isNameChar(char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Characters XML forbids anywhere: the C0 controls other than tab, CR, LF.
bool isForbidden(char c)
{
    return (unsigned char)c < 0x20 && !isSpace(c);
}

void skipSpace(Scan* scan)
{
    while (isSpace(scan->peek()))
        scan->at++;
}

bool readName(Scan* scan, std::string* name)
{
    if (!isNameStart(scan->peek()))
        return fail(scan, "a name was expected");
    size_t start = scan->at;
    while (isNameChar(scan->peek()))
        scan->at++;
    *name = scan->text.substr(start, scan->at - start);
    return true;
}

// Consumes up to and including `end`; the skipped text must not hold `banned`.
bool skipPast(Scan* scan, const char* end, const char* what, const char* banned = nullptr)
{
    size_t found = scan->text.find(end, scan->at);
    if (found == std::string::npos)
        return fail(scan, std::string(what) + " is not closed");
    if (banned) {
        size_t bad = scan->text.find(banned, scan->at);
        if (bad < found) {
            scan->at = bad;
            return fail(scan, std::string(what) + " holds \"" + banned + "\"");
        }
    }
    for (; scan->at < found; scan->at++)
        if (isForbidden(scan->peek()))
            return fail(scan, "a control character");
    scan->at = found + strlen(end);
    return true;
}

// "&name;" or a character reference, at '&'.
bool readReference(Scan* scan)
{
    static const char* const named[] = {"&lt;", "&gt;", "&amp;", "&apos;", "&quot;"};
    for (const char* entity : named)
        if (scan->startsWith(entity)) {
            scan->at += strlen(entity);
            return true;
        }
    bool hex = scan->startsWith("&#x");
    if (!hex && !scan->startsWith("&#"))
        return fail(scan, "an unknown entity reference (only &lt; &gt; &amp; &apos; &quot; and &#...; exist)");
    scan->at += hex ? 3 : 2;
    unsigned long value = 0;
    size_t digits = 0;
    for (char c = scan->peek(); hex ? isxdigit((unsigned char)c) : isdigit((unsigned char)c); c = scan->peek()) {
        value = value * (hex ? 16 : 10) + (unsigned long)(isdigit((unsigned char)c) ? c - '0' : (c | 0x20) - 'a' + 10);
        if (value > 0x10FFFF)
            return fail(scan, "a character reference beyond Unicode");
        scan->at++;
        digits++;
    }
    if (!digits || scan->peek() != ';')
        return fail(scan, "a malformed character reference");
    scan->at++;
    bool allowed = value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
                   (value >= 0xE000 && value <= 0xFFFD) || value >= 0x10000;
    return allowed || fail(scan, "a character reference to a character XML does not allow");
}

bool readAttributeValue(Scan* scan, std::string* value)
{
    char quote = scan->peek();
    if (quote != '"' && quote != '\'')
        return fail(scan, "an attribute value must be quoted");
    scan->at++;
    size_t start = scan->at;
    while (scan->peek() != quote) {
        char c = scan->peek();
        if (scan->atEnd())
            return fail(scan, "an attribute value is not closed");
        if (c == '<' || isForbidden(c))
            return fail(scan, c == '<' ? "'<' in an attribute value" : "a control character");
        if (c == '&' && !readReference(scan))
            return false;
        if (c != '&')
            scan->at++;
    }
    *value = scan->text.substr(start, scan->at - start);
    scan->at++;
    return true;
}

// After '<': the name, the attributes, and '>' or "/>".
bool readStartTag(Scan* scan, std::vector<std::string>* open, XmlElement* element)
{
    std::string& name = element->name;
    if (!readName(scan, &name))
        return false;
    std::vector<std::pair<std::string, std::string>>& attributes = element->attributes;
    for (;;) {
        bool spaced = isSpace(scan->peek());
        skipSpace(scan);
        if (scan->startsWith("/>")) {
            scan->at += 2;
            return true;
        }
        if (scan->peek() == '>') {
            scan->at++;
            open->push_back(name);
            return true;
        }
        std::string attribute;
        if (!spaced)
            return fail(scan, "a space, '>' or \"/>\" was expected in <" + name + ">");
        if (!readName(scan, &attribute))
            return false;
        if (attributes.size() == XML_ATTRIBUTE_LIMIT)
            return fail(scan, "<" + name + "> has more than " + std::to_string((int)XML_ATTRIBUTE_LIMIT) +
                                  " attributes");
        for (const auto& seen : attributes)
            if (seen.first == attribute)
                return fail(scan, "the attribute " + attribute + " appears twice in <" + name + ">");
        skipSpace(scan);
        if (scan->peek() != '=')
            return fail(scan, "'=' was expected after the attribute " + attribute);
        scan->at++;
        skipSpace(scan);
        std::string value;
        if (!readAttributeValue(scan, &value))
            return false;
        attributes.push_back({attribute, value});
    }
}

// After "</": the name, which must close the innermost open element.
bool readEndTag(Scan* scan, std::vector<std::string>* open)
{
    std::string name;
    if (!readName(scan, &name))
        return false;
    if (open->empty() || open->back() != name)
        return fail(scan, "</" + name + "> closes " + (open->empty() ? "nothing" : "<" + open->back() + ">"));
    open->pop_back();
    scan->openIndex.pop_back();
    skipSpace(scan);
    if (scan->peek() != '>')
        return fail(scan, "'>' was expected after </" + name);
    scan->at++;
    return true;
}

// Comments and processing instructions, allowed inside and outside the root.
bool readMisc(Scan* scan, bool* consumed)
{
    *consumed = true;
    if (scan->startsWith("<!--")) {
        scan->at += 4;
        if (!skipPast(scan, "--", "a comment"))
            return false;
        if (scan->peek() != '>')
            return fail(scan, "a comment holds \"--\"");
        scan->at++;
        return true;
    }
    if (scan->startsWith("<?")) {
        scan->at += 2;
        std::string target;
        if (!readName(scan, &target))
            return false;
        if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l')
            return fail(scan, "an XML declaration that is not at the very start");
        return skipPast(scan, "?>", "a processing instruction");
    }
    if (scan->startsWith("<!DOCTYPE"))
        return fail(scan, "a DOCTYPE is not accepted in a manifest");
    *consumed = false;
    return true;
}

// Character data up to the next '<': references checked, no "]]>". Kept,
// as written, with the element it stands in.
bool readText(Scan* scan, bool insideRoot)
{
    size_t start = scan->at;
    while (!scan->atEnd() && scan->peek() != '<') {
        char c = scan->peek();
        if (!insideRoot && !isSpace(c))
            return fail(scan, "text outside the root element");
        if (isForbidden(c))
            return fail(scan, "a control character");
        if (scan->startsWith("]]>"))
            return fail(scan, "\"]]>\" in text");
        if (c == '&' && !readReference(scan))
            return false;
        if (c != '&')
            scan->at++;
    }
    if (insideRoot && !scan->openIndex.empty() && scan->openIndex.back() >= 0)
        scan->document->elements[scan->openIndex.back()].text += scan->text.substr(start, scan->at - start);
    return true;
}

// Keeps a start tag's element for the document, and its index while it is
// open (-1 for one past the limit, counted but not kept).
void recordElement(Scan* scan, XmlElement* element, size_t start, size_t openBefore, bool staysOpen)
{
    XmlDocument* document = scan->document;
    document->elementCount++;
    if (openBefore + 1 > document->deepest)
        document->deepest = openBefore + 1;
    if (document->elements.size() >= XML_ELEMENT_LIMIT) {
        if (staysOpen)
            scan->openIndex.push_back(-1);
        return;
    }
    long index = (long)document->elements.size();
    if (staysOpen)
        scan->openIndex.push_back(index);
    element->depth = openBefore + 1;
    element->line = lineAt(scan, start);
    element->contentStart = element->contentEnd = scan->at;
    element->parent = openBefore ? scan->openIndex[openBefore - 1] : -1;
    document->elements.push_back(std::move(*element));
}

// One markup construct at '<'.
bool readMarkup(Scan* scan, std::vector<std::string>* open, std::string* rootName, bool* rootDone)
{
    bool consumed;
    if (!readMisc(scan, &consumed))
        return false;
    if (consumed)
        return true;
    if (scan->startsWith("<![CDATA[")) {
        if (open->empty())
            return fail(scan, "a CDATA section outside the root element");
        scan->at += 9;
        return skipPast(scan, "]]>", "a CDATA section");
    }
    if (scan->startsWith("</")) {
        if (!scan->openIndex.empty() && scan->openIndex.back() >= 0)
            scan->document->elements[scan->openIndex.back()].contentEnd = scan->at;
        scan->at += 2;
        if (!readEndTag(scan, open))
            return false;
        *rootDone = open->empty();
        return true;
    }
    if (*rootDone)
        return fail(scan, "a second root element");
    size_t start = scan->at++;
    bool first = rootName->empty() && open->empty();
    XmlElement element;
    size_t openBefore = open->size();
    if (!readStartTag(scan, open, &element))
        return false;
    if (first)
        *rootName = element.name;
    *rootDone = open->empty();
    recordElement(scan, &element, start, openBefore, open->size() > openBefore);
    return true;
}

// The value of the declaration's encoding pseudo-attribute, or "".
std::string declaredEncoding(const std::string& declaration)
{
    size_t at = declaration.find("encoding");
    if (at == std::string::npos)
        return "";
    at = declaration.find_first_of("\"'", at);
    if (at == std::string::npos)
        return "";
    size_t end = declaration.find(declaration[at], at + 1);
    return end == std::string::npos ? "" : declaration.substr(at + 1, end - at - 1);
}

bool readDeclaration(Scan* scan)
{
    if (!scan->startsWith("<?xml") || scan->at + 5 >= scan->text.size() || !isSpace(scan->text[scan->at + 5]))
        return true;
    scan->at += 5;
    size_t end = scan->text.find("?>", scan->at);
    if (end == std::string::npos)
        return fail(scan, "the XML declaration is not closed");
    std::string declaration = scan->text.substr(scan->at, end - scan->at);
    if (declaration.find("version") == std::string::npos)
        return fail(scan, "the XML declaration has no version");
    scan->document->encoding = declaredEncoding(declaration);
    scan->at = end + 2;
    return true;
}

} // namespace

std::string checkXml(const std::string& text, XmlDocument* document)
{
    *document = XmlDocument();
    Scan scan{text, 0, "", document, {}, 0, 1};
    std::string rootName;
    if (!isUtf8(text))
        return "the text is not UTF-8";
    if (scan.startsWith("\xEF\xBB\xBF"))
        scan.at = 3;
    if (!readDeclaration(&scan))
        return scan.problem;
    std::vector<std::string> open;
    bool rootDone = false;
    while (!scan.atEnd()) {
        bool read = scan.peek() == '<' ? readMarkup(&scan, &open, &rootName, &rootDone)
                                       : readText(&scan, !open.empty());
        if (!read)
            return scan.problem;
    }
    if (!open.empty())
        return fail(&scan, "<" + open.back() + "> is not closed"), scan.problem;
    if (rootName.empty())
        return fail(&scan, "no root element"), scan.problem;
    return "";
}

std::string checkXml(const std::string& text, std::string* rootName)
{
    XmlDocument document;
    std::string problem = checkXml(text, &document);
    *rootName = problem.empty() ? document.elements[0].name : "";
    return problem;
}
