// The manifest text and its check; the XML itself is checked by xml_check.
#include "brand/manifest.h"

#include "brand/xml_check.h"

namespace {

const char* const EXECUTION_LEVELS[] = {"asInvoker", "highestAvailable", "requireAdministrator"};

const char MANIFEST_HEAD[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n"
    "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\r\n"
    "    <security>\r\n"
    "      <requestedPrivileges>\r\n"
    "        <requestedExecutionLevel level=\"";

const char MANIFEST_TAIL[] =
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
    "  </compatibility>\r\n"
    "</assembly>\r\n";

} // namespace

bool isExecutionLevel(const std::string& level)
{
    for (const char* known : EXECUTION_LEVELS)
        if (level == known)
            return true;
    return false;
}

std::string executionLevelManifest(const std::string& level)
{
    return MANIFEST_HEAD + level + MANIFEST_TAIL;
}

std::string checkManifest(const std::string& text)
{
    std::string root;
    std::string problem = checkXml(text, &root);
    if (!problem.empty())
        return "it is not well-formed XML: " + problem;
    size_t colon = root.find(':');
    std::string local = colon == std::string::npos ? root : root.substr(colon + 1);
    if (local != "assembly")
        return "its root element is <" + root + ">, not <assembly>";
    return "";
}
