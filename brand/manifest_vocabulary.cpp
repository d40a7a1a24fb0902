// Namespaces are resolved the XML way (a prefix, or the default namespace,
// bound on the element or on one around it), in one walk over the elements
// that keeps the bindings in force, so a deep document with many
// declarations costs no more than its size; each element of a Windows
// namespace is then looked up in the vocabulary of its group.
#include "brand/manifest_vocabulary.h"


#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace {

enum VocabularyGroup { VOCABULARY_NONE, VOCABULARY_ASSEMBLY, VOCABULARY_COMPATIBILITY, VOCABULARY_WINDOWS_SETTINGS };

struct KnownElement {
    VocabularyGroup group;
    const char* name;
    const char* attributes;
};

const KnownElement VOCABULARY[] = {
#include "brand/manifest_vocabulary.inc"
};

struct KnownNamespace {
    const char* uri;
    VocabularyGroup group;
};

const KnownNamespace WINDOWS_NAMESPACES[] = {
    {"urn:schemas-microsoft-com:asm.v1", VOCABULARY_ASSEMBLY},
    {"urn:schemas-microsoft-com:asm.v2", VOCABULARY_ASSEMBLY},
    {"urn:schemas-microsoft-com:asm.v3", VOCABULARY_ASSEMBLY},
    {"urn:schemas-microsoft-com:compatibility.v1", VOCABULARY_COMPATIBILITY},
    {"http://schemas.microsoft.com/SMI/2005/WindowsSettings", VOCABULARY_WINDOWS_SETTINGS},
    {"http://schemas.microsoft.com/SMI/2011/WindowsSettings", VOCABULARY_WINDOWS_SETTINGS},
    {"http://schemas.microsoft.com/SMI/2013/WindowsSettings", VOCABULARY_WINDOWS_SETTINGS},
    {"http://schemas.microsoft.com/SMI/2016/WindowsSettings", VOCABULARY_WINDOWS_SETTINGS},
    {"http://schemas.microsoft.com/SMI/2017/WindowsSettings", VOCABULARY_WINDOWS_SETTINGS},
    {"http://schemas.microsoft.com/SMI/2019/WindowsSettings", VOCABULARY_WINDOWS_SETTINGS},
    {"http://schemas.microsoft.com/SMI/2020/WindowsSettings", VOCABULARY_WINDOWS_SETTINGS},
    {"http://schemas.microsoft.com/SMI/2024/WindowsSettings", VOCABULARY_WINDOWS_SETTINGS},
};

// The values Windows reads in requestedExecutionLevel.
const char* const EXECUTION_LEVEL_VALUES[] = {"asInvoker", "highestAvailable", "requireAdministrator"};
const char* const UI_ACCESS_VALUES[] = {"true", "false"};

VocabularyGroup groupOf(const std::string& uri)
{
    for (const KnownNamespace& known : WINDOWS_NAMESPACES)
        if (uri == known.uri)
            return known.group;
    return VOCABULARY_NONE;
}

std::string prefixOf(const std::string& name)
{
    size_t colon = name.find(':');
    return colon == std::string::npos ? "" : name.substr(0, colon);
}

// The prefix a namespace declaration binds ("" for the default), when
// `attribute` is one.
bool declaredPrefix(const std::string& attribute, std::string* prefix)
{
    if (attribute == "xmlns") {
        prefix->clear();
        return true;
    }
    if (attribute.compare(0, 6, "xmlns:") != 0)
        return false;
    *prefix = attribute.substr(6);
    return true;
}

// The bindings in force while the elements are walked in document order:
// each prefix's URIs, innermost last, and the elements open around the
// current one with the prefixes each bound.
struct Scopes {
    std::map<std::string, std::vector<std::string>> bound;
    std::vector<std::pair<long, std::vector<std::string>>> open;
};

void leaveScope(Scopes* scopes)
{
    for (const std::string& prefix : scopes->open.back().second)
        scopes->bound[prefix].pop_back();
    scopes->open.pop_back();
}

void enterScope(Scopes* scopes, const XmlElement& element, long index)
{
    while (!scopes->open.empty() && scopes->open.back().first != element.parent)
        leaveScope(scopes);
    std::vector<std::string> prefixes;
    std::string prefix;
    for (const auto& attribute : element.attributes)
        if (declaredPrefix(attribute.first, &prefix)) {
            scopes->bound[prefix].push_back(attribute.second);
            prefixes.push_back(prefix);
        }
    scopes->open.push_back({index, prefixes});
}

bool isDeclaration(const std::string& attribute)
{
    return attribute == "xmlns" || attribute.compare(0, 6, "xmlns:") == 0;
}

size_t editDistance(const std::string& a, const std::string& b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); j++) {
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string nearest(const std::string& name, const std::vector<std::string>& candidates)
{
    std::string best;
    size_t bestDistance = (size_t)-1;
    for (const std::string& candidate : candidates) {
        size_t distance = editDistance(name, candidate);
        if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

// The words of `text`, separated by blanks. (No string stream: it would
// bring the C++ library's locales into a statically linked qelpack.exe.)
std::vector<std::string> words(const char* text)
{
    std::vector<std::string> list;
    std::string word;
    for (const char* at = text;; at++) {
        bool blank = *at == 0 || *at == ' ' || *at == '\t' || *at == '\n' || *at == '\r';
        if (!blank) {
            word += *at;
            continue;
        }
        if (!word.empty())
            list.push_back(word);
        word.clear();
        if (*at == 0)
            return list;
    }
}

const KnownElement* findElement(VocabularyGroup group, const std::string& name)
{
    for (const KnownElement& known : VOCABULARY)
        if (known.group == group && name == known.name)
            return &known;
    return nullptr;
}

std::vector<std::string> elementNames(VocabularyGroup group)
{
    std::vector<std::string> names;
    for (const KnownElement& known : VOCABULARY)
        if (known.group == group)
            names.push_back(known.name);
    return names;
}

std::string atLine(const XmlElement& element)
{
    return "line " + std::to_string(element.line) + ": ";
}

std::string unknownValue(const XmlElement& element, const std::string& attribute, const std::string& value,
                         const char* const* known, size_t count)
{
    std::vector<std::string> values(known, known + count);
    if (std::find(values.begin(), values.end(), value) != values.end())
        return "";
    std::string list;
    for (size_t i = 0; i < count; i++)
        list += (i ? (i + 1 == count ? " or " : ", ") : "") + values[i];
    return atLine(element) + "<" + element.name + "> has " + attribute + "=\"" + value +
           "\", which Windows does not read (it is " + list + "; did you mean " + nearest(value, values) + "?)";
}

// requestedExecutionLevel's values; "" when Windows reads them.
std::string checkExecutionLevel(const XmlElement& element)
{
    for (const auto& attribute : element.attributes) {
        std::string problem;
        if (attribute.first == "level")
            problem = unknownValue(element, "level", attribute.second, EXECUTION_LEVEL_VALUES,
                                   sizeof EXECUTION_LEVEL_VALUES / sizeof EXECUTION_LEVEL_VALUES[0]);
        else if (attribute.first == "uiAccess")
            problem = unknownValue(element, "uiAccess", attribute.second, UI_ACCESS_VALUES,
                                   sizeof UI_ACCESS_VALUES / sizeof UI_ACCESS_VALUES[0]);
        if (!problem.empty())
            return problem;
    }
    return "";
}

// One element of a Windows namespace: its name, its own attributes, and
// the values of those Windows reads strictly.
std::string checkElement(const XmlElement& element, VocabularyGroup group, const std::string& uri)
{
    std::string local = localNameOf(element.name);
    const KnownElement* known = findElement(group, local);
    if (!known)
        return atLine(element) + "<" + element.name + "> is not an element Windows knows in " + uri +
               "; did you mean <" + nearest(local, elementNames(group)) + ">?";
    std::vector<std::string> attributes = words(known->attributes);
    for (const auto& attribute : element.attributes) {
        if (isDeclaration(attribute.first) || !prefixOf(attribute.first).empty())
            continue;   // namespace declarations, and attributes of other vocabularies
        if (std::find(attributes.begin(), attributes.end(), attribute.first) != attributes.end())
            continue;
        std::string problem = atLine(element) + "<" + element.name + "> has the attribute " + attribute.first +
                              ", which Windows does not know";
        if (attributes.empty())
            return problem + " (it takes none)";
        return problem + "; did you mean " + nearest(attribute.first, attributes) + "?";
    }
    return local == "requestedExecutionLevel" ? checkExecutionLevel(element) : "";
}

} // namespace

std::string localNameOf(const std::string& name)
{
    size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

std::vector<std::string> elementNamespaces(const XmlDocument& document)
{
    std::vector<std::string> uris;
    Scopes scopes;
    for (size_t i = 0; i < document.elements.size(); i++) {
        enterScope(&scopes, document.elements[i], (long)i);
        const std::vector<std::string>& bound = scopes.bound[prefixOf(document.elements[i].name)];
        uris.push_back(bound.empty() ? "" : bound.back());
    }
    return uris;
}

std::string checkManifestVocabulary(const XmlDocument& document)
{
    std::vector<std::string> uris = elementNamespaces(document);
    for (size_t i = 0; i < document.elements.size(); i++) {
        const XmlElement& element = document.elements[i];
        const std::string& uri = uris[i];
        VocabularyGroup group = groupOf(uri);
        if (group == VOCABULARY_NONE)
            continue;
        std::string problem = checkElement(element, group, uri);
        if (!problem.empty())
            return problem;
    }
    return "";
}
