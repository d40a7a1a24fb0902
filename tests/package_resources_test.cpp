// The resources qelpack writes into a Windows stub (--icon,
// --version-info, --execution-level, --manifest), read back by readers
// that are not qelpack's: icoutils' wrestool for the icon, and pefile
// (Debian's python3-pefile) for the version resource, the manifest and
// the image's layout. Also what qelpack refuses, reproducibility, and
// signing a branded package with osslsigncode.
#include <unistd.h>

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "brand/image_resources.h"
#include "tests/support/test_support.h"

namespace {

const char PYTHON[] = "/usr/bin/python3";   // Debian's, which has pefile
const char WRESTOOL[] = "/usr/bin/wrestool";

typedef std::vector<std::string> Lines;

std::string script(const std::string& name)
{
    return std::string(QEL_SOURCE_DIR) + "/tests/support/" + name;
}

bool contains(const Lines& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

Lines startingWith(const Lines& lines, const std::string& prefix)
{
    Lines found;
    for (const std::string& line : lines)
        if (line.rfind(prefix, 0) == 0)
            found.push_back(line);
    return found;
}

// One image of an .ico file: its directory fields and its bytes.
struct IcoImage {
    int width, height, bitCount;
    Bytes data;
    bool operator==(const IcoImage& o) const
    {
        return width == o.width && height == o.height && bitCount == o.bitCount && data == o.data;
    }
};

unsigned u16(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8; }
unsigned u32(const Bytes& b, size_t at) { return u16(b, at) | u16(b, at + 2) << 16; }

std::vector<IcoImage> icoImages(const Bytes& ico)
{
    std::vector<IcoImage> images;
    for (unsigned i = 0; ico.size() >= 6 && i < u16(ico, 4); i++) {
        size_t at = 6 + 16 * i, size = u32(ico, at + 8), offset = u32(ico, at + 12);
        if (offset + size > ico.size())
            break;
        images.push_back({ico[at], ico[at + 1], (int)u16(ico, at + 6),
                          Bytes(ico.begin() + offset, ico.begin() + offset + size)});
    }
    return images;
}

struct PackageResources : ::testing::Test {
    ScratchDirectory scratch;
    std::string icon;

    void SetUp() override
    {
        if (!fileExists(mingwDirectory(32) + "/qelsetup.exe") || !fileExists(mingwDirectory(64) + "/qelsetup.exe"))
            MISSING_PIECE("the Windows builds are missing");
        if (access(WRESTOOL, X_OK) != 0 || runProcess({PYTHON, "-c", "import pefile"}).status != 0)
            MISSING_PIECE("wrestool (icoutils) or python3-pefile is missing");
        icon = scratch.file("test.ico");
        ASSERT_EQ(runProcess({PYTHON, script("make_test_icon.py"), icon}).status, 0);
        ASSERT_EQ(icoImages(readBytes(icon)).size(), 4u);   // 16, 32, 48 bitmaps and a 256 PNG
    }
    std::string stub(int bits) const { return mingwDirectory(bits) + "/qelsetup.exe"; }
    std::string library(int bits) const { return mingwDirectory(bits) + "/samples/recording_setup.dll"; }
    // pefile's report on a package (see read_pe_resources.py).
    Lines readBack(const std::string& package, int bits) const
    {
        ProcessResult read = runProcess({PYTHON, script("read_pe_resources.py"), package, stub(bits)});
        EXPECT_EQ(read.status, 0) << read.errors;
        return linesOf(read.output);
    }
    // The icon group as wrestool gives it back, as an .ico file.
    std::vector<IcoImage> iconOf(const std::string& image) const
    {
        ProcessResult extracted = runProcess({WRESTOOL, "-x", "-t14", image});
        EXPECT_EQ(extracted.status, 0) << extracted.errors;
        return icoImages(Bytes(extracted.output.begin(), extracted.output.end()));
    }
    std::string write(const std::string& name, const std::string& text) const
    {
        writeBytes(scratch.file(name), Bytes(text.begin(), text.end()));
        return scratch.file(name);
    }
};

const std::vector<std::string> EVERY_STRING = {
    "ProductName=Qel Example Installer", "FileDescription=Installs the example: \xc3\xa9t\xc3\xa9 \xe2\x82\xac",
    "CompanyName=Example Ltd.", "LegalCopyright=\xc2\xa9 2026 Example Ltd.", "ProductVersion=2.5",
    "FileVersion=1.2.3", "OriginalFilename=setup.exe", "InternalName=setup", "Comments=built by qelpack",
};

TEST_F(PackageResources, EveryOptionReadsBackWithIndependentReaders)
{
    for (int bits : {32, 64}) {
        SCOPED_TRACE(bits);
        std::string package = scratch.file("setup" + std::to_string(bits) + ".exe");
        std::vector<std::string> options = {"--icon", icon, "--execution-level", "highestAvailable"};
        for (const std::string& entry : EVERY_STRING)
            options.insert(options.end(), {"--version-info", entry});
        buildPackage(stub(bits), library(bits), package, options);

        EXPECT_EQ(iconOf(package), icoImages(readBytes(icon)));
        Lines facts = readBack(package, bits);
        EXPECT_EQ(startingWith(facts, "problem:"), Lines{});
        for (const std::string& entry : EVERY_STRING)
            EXPECT_TRUE(contains(facts, "string " + entry)) << entry;
        EXPECT_EQ(startingWith(facts, "string ").size(), EVERY_STRING.size());
        EXPECT_TRUE(contains(facts, "fixed FileVersion 1.2.3.0"));
        EXPECT_TRUE(contains(facts, "fixed ProductVersion 2.5.0.0"));
        EXPECT_EQ(startingWith(facts, "manifest-level "), Lines{"manifest-level highestAvailable"});
        EXPECT_TRUE(contains(facts, "icon-language 1033"));   // the stub's own icon's language
        EXPECT_TRUE(contains(facts, "checksum 0"));
        EXPECT_TRUE(contains(facts, "certificate 0 0"));
        EXPECT_EQ(runQelpack({"verify", package}).status, 0);
        ASSERT_EQ(runQelpack({"extract", package, "-o", scratch.file("copy.dll")}).status, 0);
        EXPECT_EQ(readBytes(scratch.file("copy.dll")), readBytes(library(bits)));
    }
}

// Each option alone: the image stays sound, what was asked for is there,
// and the stub's own icon stays when --icon is not given.
TEST_F(PackageResources, EachOptionAloneKeepsTheRestAsTheStubHasIt)
{
    std::string manifest = write("own.manifest",
                                 "<?xml version='1.0'?>\n<asmv1:assembly xmlns:asmv1='urn:schemas-microsoft-com:asm.v1' "
                                 "manifestVersion='1.0'><!-- mine --><description>A &amp; B</description>"
                                 "</asmv1:assembly>\n");
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> facts;   // lines the report must hold
    } cases[] = {
        {{"--icon", icon}, {}},
        {{"--version-info", "FileVersion=1.2.3"}, {"fixed FileVersion 1.2.3.0", "fixed ProductVersion 1.2.3.0"}},
        {{"--version-info", "ProductVersion=7"}, {"fixed FileVersion 7.0.0.0", "fixed ProductVersion 7.0.0.0"}},
        {{"--version-info", "FileVersion=65535.0.07.4", "--version-info", "ProductName=X"},
         {"fixed FileVersion 65535.0.7.4", "string FileVersion=65535.0.07.4", "string ProductName=X"}},
        {{"--version-info", "ProductName="}, {"fixed FileVersion 0.0.0.0", "string ProductName="}},
        {{"--execution-level", "asInvoker"}, {"manifest-level asInvoker"}},
        {{"--execution-level", "requireAdministrator"}, {"manifest-level requireAdministrator"}},
        {{"--manifest", manifest}, {"manifest-hex " + [&] {
              std::string hex;
              for (unsigned char c : readBytes(manifest))
                  hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
              return hex;
          }()}},
    };
    std::vector<IcoImage> stubIcon = iconOf(stub(32));
    ASSERT_EQ(stubIcon.size(), 1u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        std::string package = scratch.file("setup.exe");
        buildPackage(stub(32), library(32), package, c.options);
        Lines facts = readBack(package, 32);
        EXPECT_EQ(startingWith(facts, "problem:"), Lines{});
        for (const std::string& fact : c.facts)
            EXPECT_TRUE(contains(facts, fact)) << fact;
        bool iconGiven = c.options[0] == "--icon";
        EXPECT_EQ(iconOf(package), iconGiven ? icoImages(readBytes(icon)) : stubIcon);
        EXPECT_EQ(startingWith(facts, "string ").empty(), c.options[0] != "--version-info");
        EXPECT_EQ(startingWith(facts, "manifest-hex ").size(), c.options[0].find("manifest") != std::string::npos ||
                                                                   c.options[0] == "--execution-level");
    }
}

TEST_F(PackageResources, WithoutTheOptionsTheStubIsCopiedUnchanged)
{
    for (int bits : {32, 64}) {
        std::string package = scratch.file("plain.exe");
        buildPackage(stub(bits), library(bits), package);
        Bytes image = settledStub(readBytes(stub(bits))), packed = readBytes(package);
        ASSERT_GT(packed.size(), image.size());
        EXPECT_TRUE(std::equal(image.begin(), image.end(), packed.begin())) << bits;
    }
}

TEST_F(PackageResources, SameInputsGiveTheSameBytes)
{
    std::vector<std::string> options = {"--icon", icon, "--execution-level", "asInvoker",
                                        "--version-info", "ProductName=P", "--version-info", "FileVersion=3.1"};
    buildPackage(stub(32), library(32), scratch.file("a.exe"), options);
    buildPackage(stub(32), library(32), scratch.file("b.exe"), options);
    EXPECT_EQ(readBytes(scratch.file("a.exe")), readBytes(scratch.file("b.exe")));
}

// What build refuses: the exit status, a part of the message, and no output.
TEST_F(PackageResources, RefusesWhatItCannotUse)
{
    Bytes ico = readBytes(icon);
    writeBytes(scratch.file("cut.ico"), Bytes(ico.begin(), ico.begin() + 200));
    Bytes wrongType = ico;
    wrongType[2] = 2;   // a cursor file
    writeBytes(scratch.file("cursor.ico"), wrongType);
    write("text.ico", "not an icon at all");
    auto manifest = [&](const std::string& name, const std::string& text) { return write(name, text); };
    const std::string versionForm = "FileVersion must be one to four numbers of 0 to 65535 separated by dots, such as "
                                    "1.2.3 or 1.2.3.4, which Windows also keeps as numbers (words such as beta belong "
                                    "in Comments)\n(qelpack --help shows the usage)\n";
    struct Case {
        std::vector<std::string> options;
        int status;
        std::string message;
    } cases[] = {
        {{"--icon", scratch.file("cut.ico")}, 1, "not a usable .ico file: image 1 lies outside the file"},
        {{"--icon", scratch.file("cursor.ico")}, 1, "not a usable .ico file"},
        {{"--icon", scratch.file("text.ico")}, 1, "not a usable .ico file"},
        {{"--icon", scratch.file("missing.ico")}, 1, "missing.ico"},
        {{"--version-info", "Product=X"}, 2, "unknown --version-info key Product"},
        {{"--version-info", "ProductName"}, 2, "KEY=VALUE"},
        {{"--version-info", "FileVersion=one"}, 2, "FileVersion=one: it does not start with a number; " + versionForm},
        {{"--version-info", "FileVersion=1.2.3.4.5"}, 2, "FileVersion=1.2.3.4.5: it has more than four numbers"},
        {{"--version-info", "FileVersion=70000"}, 2, "FileVersion=70000: 70000 is larger than 65535"},
        {{"--version-info", "FileVersion=1.0-beta"}, 2,
         "qelpack: --version-info FileVersion=1.0-beta: \"-beta\" follows the version 1.0; " + versionForm},
        {{"--version-info", "ProductVersion=1.2.3.4-beta (build 9)"}, 2,
         "ProductVersion=1.2.3.4-beta (build 9): \"-beta (build 9)\" follows the version 1.2.3.4; ProductVersion "
         "must be"},
        {{"--version-info", "FileVersion=1..2"}, 2, "FileVersion=1..2: a dot is not followed by a number"},
        {{"--version-info", "FileVersion=1.2."}, 2, "FileVersion=1.2.: a dot is not followed by a number"},
        {{"--version-info", "FileVersion= 1.2"}, 2, "FileVersion= 1.2: it does not start with a number"},
        {{"--version-info", "FileVersion="}, 2, "FileVersion=: it is empty"},
        {{"--version-info", "ProductName=\xff"}, 2, "not UTF-8"},
        {{"--version-info", "ProductName=A", "--version-info", "ProductName=B"}, 2, "given twice"},
        {{"--execution-level", "administrator"}, 2, "unknown execution level administrator"},
        {{"--execution-level", "asInvoker", "--manifest", icon}, 2, "cannot be given together"},
        {{"--manifest", manifest("a", "<assembly><x></assembly>")}, 1, "</assembly> closes <x>"},
        {{"--manifest", manifest("b", "<assembly a='1' a='2'/>")}, 1, "appears twice"},
        {{"--manifest", manifest("c", "<assembly>&nbsp;</assembly>")}, 1, "unknown entity"},
        {{"--manifest", manifest("d", "<assembly/><assembly/>")}, 1, "a second root element"},
        {{"--manifest", manifest("e", "<assembly/>text")}, 1, "text outside the root element"},
        {{"--manifest", manifest("f", "<assembly b=1/>")}, 1, "must be quoted"},
        {{"--manifest", manifest("g", "<assembly>")}, 1, "<assembly> is not closed"},
        {{"--manifest", manifest("h", "<!-- a -- b --><assembly/>")}, 1, "comment"},
        {{"--manifest", manifest("i", "")}, 1, "no root element"},
        {{"--manifest", manifest("j", "<!DOCTYPE x><assembly/>")}, 1, "DOCTYPE"},
        {{"--manifest", manifest("k", "<configuration/>")}, 1, "not <assembly>"},
        {{"--manifest", manifest("l", " <?xml version='1.0'?><assembly/>")}, 1, "not at the very start"},
    };
    std::string output = scratch.file("refused.exe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        std::vector<std::string> arguments = {"build", "--stub", stub(32), "--library", library(32), "-o", output};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        ProcessResult result = runQelpack(arguments);
        EXPECT_EQ(result.status, c.status);
        EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.errors;
        EXPECT_FALSE(fileExists(output));
    }
}

TEST_F(PackageResources, PosixStubRefusesTheOptions)
{
    for (const std::vector<std::string>& option :
         {std::vector<std::string>{"--icon", icon}, {"--version-info", "ProductName=X"},
          {"--execution-level", "asInvoker"}}) {
        std::vector<std::string> arguments = {"build", "--stub", nativeStubPath(), "--library",
                                              nativeSamplePath("sample_setup"), "-o", scratch.file("posix")};
        arguments.insert(arguments.end(), option.begin(), option.end());
        ProcessResult result = runQelpack(arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.errors.find("apply only to Windows (PE) stubs"), std::string::npos) << result.errors;
        EXPECT_FALSE(fileExists(scratch.file("posix")));
    }
}

TEST_F(PackageResources, BrandedPackageSignsAndVerifies)
{
    if (access("/usr/bin/osslsigncode", X_OK) != 0 || access("/usr/bin/openssl", X_OK) != 0)
        MISSING_PIECE("osslsigncode or openssl is missing");
    std::string package = scratch.file("setup.exe"), signedPackage = scratch.file("setup-signed.exe");
    buildPackage(stub(32), library(32), package,
                 {"--icon", icon, "--execution-level", "asInvoker", "--version-info", "ProductName=Signed"});
    std::string key = scratch.file("k.pem"), certificate = scratch.file("c.pem");
    ProcessResult made = runProcess({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                     key, "-out", certificate, "-days", "2", "-subj", "/CN=Test"});
    ASSERT_EQ(made.status, 0) << made.errors;
    ProcessResult signing = runProcess({"/usr/bin/osslsigncode", "sign", "-certs", certificate, "-key", key, "-n",
                                        "Signed", "-in", package, "-out", signedPackage});
    ASSERT_EQ(signing.status, 0) << signing.output << signing.errors;
    ProcessResult verified =
        runProcess({"/usr/bin/osslsigncode", "verify", "-CAfile", certificate, "-in", signedPackage});
    EXPECT_EQ(verified.status, 0) << verified.output << verified.errors;
    EXPECT_NE(verified.output.find("Signature verification: ok"), std::string::npos) << verified.output;
}

// Resources of every kind a stub of the author's own may carry (named types
// and names, several languages of one name) survive a rewrite of the
// image, in the loader's order, as pefile reads them.
TEST_F(PackageResources, NamedAndNumberedResourcesSurviveARewrite)
{
    Bytes stubBytes = readBytes(stub(32));
    std::vector<Resource> resources;
    std::string error;
    ASSERT_TRUE(readImageResources(stubBytes, &resources, &error)) << error;
    auto add = [&](ResourceKey type, ResourceKey name, uint16_t language, const std::string& text) {
        Resource resource;
        resource.type = type;
        resource.name = name;
        resource.language = language;
        resource.data = resourceBytes(Bytes(text.begin(), text.end()));
        resources.push_back(resource);
    };
    ResourceKey named;
    named.name = u"QELDATA";
    ResourceKey first;
    first.name = u"FIRST";
    add(resourceId(10), resourceId(7), 0x0407, "seven, German");
    add(named, first, 0, "named in named");
    add(resourceId(10), resourceId(7), 0x0409, "seven, English");
    add(resourceId(10), first, 0x0409, "named in RCDATA");
    Bytes rewritten;
    ASSERT_TRUE(replaceImageResources(stubBytes, resources, &rewritten, &error)) << error;
    writeBytes(scratch.file("rewritten.exe"), rewritten);

    ProcessResult listed = runProcess({PYTHON, script("read_pe_resources.py"), "--list", scratch.file("rewritten.exe")});
    ASSERT_EQ(listed.status, 0) << listed.errors;
    auto hex = [](const std::string& text) {
        std::string out;
        for (unsigned char c : text)
            out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
        return out;
    };
    // The stub's icon (type 3) and icon group (type 14), around the added ones.
    Lines stubs = linesOf(runProcess({PYTHON, script("read_pe_resources.py"), "--list", stub(32)}).output);
    ASSERT_EQ(stubs.size(), 2u);
    Lines expected = {"QELDATA FIRST 0 " + hex("named in named"), stubs[0], "10 FIRST 1033 " + hex("named in RCDATA"),
                      "10 7 1031 " + hex("seven, German"), "10 7 1033 " + hex("seven, English"), stubs[1]};
    EXPECT_EQ(linesOf(listed.output), expected);
}

} // namespace
