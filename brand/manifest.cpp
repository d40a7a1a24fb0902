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

const char* const EXECUTION_LEVELS[] = {"asInvoker", "highestAvailable", "requireAdministrator"};

const char MANIFEST_START[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n";

const char MANIFEST_END[] = "</assembly>\r\n";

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

static std::string trimmed(const std::string& text)
{
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool declaresUtf8CodePage(const std::string& text)
{
    XmlDocument document;
    if (!checkXml(text, &document).empty())
        return false;
    for (const XmlElement& element : document.elements) {
        size_t colon = element.name.find(':');
        std::string local = colon == std::string::npos ? element.name : element.name.substr(colon + 1);
        std::string value = trimmed(element.text);
        for (char& c : value)
            c = (char)(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        if (local == "activeCodePage" && value == "UTF-8")
            return true;
    }
    return false;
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
    const std::string& root = document.elements[0].name;
    size_t colon = root.find(':');
    std::string local = colon == std::string::npos ? root : root.substr(colon + 1);
    if (local != "assembly")
        return "its root element is <" + root + ">, not <assembly>";
    return checkManifestVocabulary(document);
}
