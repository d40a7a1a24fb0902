// The manifest text and its check; the XML itself is checked by xml_check,
// the names in it by manifest_vocabulary.
#include "brand/manifest.h"

#include "brand/manifest_vocabulary.h"
#include "brand/xml_check.h"

namespace {

// The deepest nesting of elements accepted. Windows documents no limit.
// Wine 8.0 (wine64) starts a package whose manifest nests 11,500 elements
// deep and refuses one nesting 12,000 deep without a word (exit 1, the stub
// never runs; measured with packages differing only in the manifest's
// bytes). Manifests that Windows itself reads nest at most six deep: 64
// leaves room for any real manifest and stays far below what breaks a
// reader.
enum { MANIFEST_DEPTH_LIMIT = 64 };

// The largest manifest read: Windows' own manifests are a few KB. With the
// limit on the elements kept (XML_ELEMENT_LIMIT), 2 MiB bounds what any
// manifest costs to read at a few tens of MB.
enum { MANIFEST_SIZE_LIMIT = 2 << 20 };

const char* const EXECUTION_LEVELS[] = {"asInvoker", "highestAvailable", "requireAdministrator"};

const char MANIFEST_START[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n";

const char MANIFEST_END[] = "</assembly>\r\n";

// Where Windows reads the code page: the setting's namespace, and that of
// the <application> and <windowsSettings> around it.
const char CODE_PAGE_NAMESPACE[] = "http://schemas.microsoft.com/SMI/2019/WindowsSettings";
const char APPLICATION_NAMESPACE[] = "urn:schemas-microsoft-com:asm.v3";

const char CODE_PAGE_FIX[] =
    "; write <activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>"
    " inside <windowsSettings> of <application xmlns=\"urn:schemas-microsoft-com:asm.v3\">, directly under"
    " <assembly>";

const char UTF8_CODE_PAGE[] =
    "  <application xmlns=\"urn:schemas-microsoft-com:asm.v3\">\r\n"
    "    <windowsSettings>\r\n"
    "      <activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>\r\n"
    "    </windowsSettings>\r\n"
    "  </application>\r\n";

const char LEVEL_HEAD[] =
    "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\r\n"
    "    <security>\r\n"
    "      <requestedPrivileges>\r\n"
    "        <requestedExecutionLevel level=\"";

const char LEVEL_TAIL[] =
    "\" uiAccess=\"false\"/>\r\n"
    "      </requestedPrivileges>\r\n"
    "    </security>\r\n"
    "  </trustInfo>\r\n"
    "  <compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\">\r\n"
    "    <application>\r\n"
    "      <!-- Windows Vista -->\r\n"
    "      <supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"/>\r\n"
    "      <!-- Windows 7 -->\r\n"
    "      <supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>\r\n"
    "      <!-- Windows 8 -->\r\n"
    "      <supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>\r\n"
    "      <!-- Windows 8.1 -->\r\n"
    "      <supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>\r\n"
    "      <!-- Windows 10 and 11 -->\r\n"
    "      <supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>\r\n"
    "    </application>\r\n"
    "  </compatibility>\r\n";

} // namespace

bool isExecutionLevel(const std::string& level)
{
    for (const char* known : EXECUTION_LEVELS)
        if (level == known)
            return true;
    return false;
}

std::string packageManifest(const std::string& level, bool utf8CodePage)
{
    std::string text = MANIFEST_START;
    if (!level.empty())
        text += LEVEL_HEAD + level + LEVEL_TAIL;
    if (utf8CodePage)
        text += UTF8_CODE_PAGE;
    return text + MANIFEST_END;
}

namespace {

std::string lowerCase(const std::string& text)
{
    std::string lower = text;
    for (char& c : lower)
        c = (char)(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower;
}

// True for a locale name as Windows 11 takes one for the code page: ASCII
// letters, digits and hyphens, starting with a letter ("ja-JP").
bool isLocaleName(const std::string& value)
{
    if (value.empty() || !((value[0] | 0x20) >= 'a' && (value[0] | 0x20) <= 'z'))
        return false;
    for (char c : value)
        if (!((c | 0x20) >= 'a' && (c | 0x20) <= 'z') && !(c >= '0' && c <= '9') && c != '-')
            return false;
    return true;
}

// The value as Windows reads it: the exact text between the tags. Windows
// compares it with UTF-8 and Legacy letter by letter (a blank or a lower-case
// utf-8 is neither; Windows 10 ignores it, Windows 11 takes it for an
// unknown locale); Wine ignores case but not blanks. So only the exact
// spellings, and locale names that are neither, are accepted.
std::string valueProblem(const std::string& value)
{
    if (value == "UTF-8" || value == "Legacy")
        return "";
    std::string lower = lowerCase(value);
    if (isLocaleName(value) && lower != "utf-8" && lower != "legacy")
        return "";
    return "<activeCodePage> holds \"" + value + "\", which Windows does not read as written: it compares the text"
           " exactly, blanks and letter case included (UTF-8, Legacy, or a locale name such as ja-JP)";
}

bool isElement(const XmlDocument& document, const std::vector<std::string>& uris, long index, const char* local,
               const char* uri)
{
    return index >= 0 && localNameOf(document.elements[index].name) == local && uris[index] == uri;
}

// Why the activeCodePage at `index` is not where Windows reads it, or "".
// `uris` are the elements' namespaces.
std::string placementProblem(const XmlDocument& document, const std::vector<std::string>& uris, size_t index)
{
    const XmlElement& element = document.elements[index];
    const std::string& uri = uris[index];
    if (localNameOf(element.name) != "activeCodePage")
        return "<" + element.name + "> is not read: Windows reads the element activeCodePage, spelt so";
    if (uri != CODE_PAGE_NAMESPACE)
        return "<" + element.name + "> is in the namespace " + (uri.empty() ? "(none)" : "\"" + uri + "\"") +
               ", where Windows does not read it: only " + CODE_PAGE_NAMESPACE + " is";
    long settings = element.parent;
    long application = settings >= 0 ? document.elements[settings].parent : -1;
    if (!isElement(document, uris, settings, "windowsSettings", APPLICATION_NAMESPACE) ||
        !isElement(document, uris, application, "application", APPLICATION_NAMESPACE) ||
        document.elements[application].parent != 0)
        return "<" + element.name + "> stands under <" +
               (element.parent >= 0 ? document.elements[element.parent].name : std::string("nothing")) +
               ">, where Windows does not read it";
    return "";
}

// The code-page declarations of a well-formed document; "" when they are
// all Windows reads (or there is none), else the first problem and the fix.
// `value` receives the one declaration's value.
std::string codePageDeclarations(const XmlDocument& document, const std::string& text, std::string* value)
{
    bool seen = false;
    std::vector<std::string> uris;
    for (size_t i = 0; i < document.elements.size(); i++) {
        const XmlElement& element = document.elements[i];
        if (lowerCase(localNameOf(element.name)) != "activecodepage")
            continue;
        std::string at = "line " + std::to_string(element.line) + ": ";
        if (seen)
            return at + "a second <" + element.name + ">; Windows reads one" + CODE_PAGE_FIX;
        seen = true;
        if (uris.empty())
            uris = elementNamespaces(document);
        std::string problem = placementProblem(document, uris, i);
        if (!problem.empty())
            return at + problem + CODE_PAGE_FIX;
        *value = text.substr(element.contentStart, element.contentEnd - element.contentStart);
        problem = valueProblem(*value);
        if (!problem.empty())
            return at + problem + CODE_PAGE_FIX;
    }
    return "";
}

// The document of a manifest that checkManifest's XML checks accept
// (no larger than the limit, well-formed, its elements within the limits of
// depth and number); false otherwise.
bool readManifest(const std::string& text, XmlDocument* document)
{
    return text.size() <= MANIFEST_SIZE_LIMIT && checkXml(text, document).empty() &&
           document->deepest <= MANIFEST_DEPTH_LIMIT && document->elementCount <= XML_ELEMENT_LIMIT;
}

} // namespace

bool declaresUtf8CodePage(const std::string& text)
{
    XmlDocument document;
    std::string value;
    return readManifest(text, &document) && codePageDeclarations(document, text, &value).empty() &&
           value == "UTF-8";
}

std::string codePageProblem(const std::string& text)
{
    XmlDocument document;
    std::string value;
    return readManifest(text, &document) ? codePageDeclarations(document, text, &value) : "";
}

// The declared encoding, when there is one, must be UTF-8: the bytes are
// UTF-8 (checkXml made sure), and XML calls a declaration that says
// otherwise a fatal error.
static bool declaresUtf8(const std::string& encoding)
{
    std::string lower;
    for (char c : encoding)
        lower += (char)(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower.empty() || lower == "utf-8";
}

std::string checkManifest(const std::string& text)
{
    if (text.size() > MANIFEST_SIZE_LIMIT)
        return "it is " + std::to_string(text.size()) + " bytes, more than the " +
               std::to_string((int)MANIFEST_SIZE_LIMIT) + " accepted (Windows' own manifests are a few KB)";
    XmlDocument document;
    std::string problem = checkXml(text, &document);
    if (!problem.empty())
        return "it is not well-formed XML: " + problem;
    if (!declaresUtf8(document.encoding))
        return "its XML declaration says encoding=\"" + document.encoding +
               "\", but a manifest is read as UTF-8 and its bytes are UTF-8: declare encoding=\"UTF-8\"";
    if (document.deepest > MANIFEST_DEPTH_LIMIT)
        return "its elements nest " + std::to_string(document.deepest) + " deep, more than the " +
               std::to_string((int)MANIFEST_DEPTH_LIMIT) + " levels accepted (Windows' own manifests nest at most six)";
    if (document.elementCount > XML_ELEMENT_LIMIT)
        return "it holds " + std::to_string(document.elementCount) + " elements, more than the " +
               std::to_string((int)XML_ELEMENT_LIMIT) + " accepted (Windows' own manifests hold a few dozen)";
    const std::string& root = document.elements[0].name;
    size_t colon = root.find(':');
    std::string local = colon == std::string::npos ? root : root.substr(colon + 1);
    if (local != "assembly")
        return "its root element is <" + root + ">, not <assembly>";
    std::string value;
    problem = codePageDeclarations(document, text, &value);
    return problem.empty() ? checkManifestVocabulary(document) : problem;
}
