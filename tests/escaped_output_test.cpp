// qelpack's text output shows every byte a terminal would act on (control
// bytes, C1 controls, bidirectional controls, bytes that are not UTF-8) as
// \xNN, wherever it quotes a file: an export name that erases the line and
// writes "setup.pkg: sound" cannot make a failed verify look sound.
#include <unistd.h>

#include <gtest/gtest.h>

#include "image/printable_text.h"
#include "pack/stored_name.h"
#include "tests/support/test_support.h"

namespace {

const char PYTHON[] = "/usr/bin/python3";

// What a terminal leaves visible of one line of `text`: a carriage return
// moves back to the line's start, ESC [ 2 K erases the line, and the other
// bytes overwrite what stood at the cursor.
std::string visibleLine(const std::string& text)
{
    std::string line;
    size_t cursor = 0;
    for (size_t at = 0; at < text.size() && text[at] != '\n'; at++) {
        if (text[at] == '\r') {
            cursor = 0;
        } else if (text.compare(at, 4, "\x1b[2K") == 0) {
            line.assign(line.size(), ' ');
            at += 3;
        } else {
            if (cursor < line.size())
                line[cursor] = text[at];
            else
                line += text[at];
            cursor++;
        }
    }
    return line;
}

bool holdsTerminalControls(const std::string& text)
{
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\n') || c == 0x7F)
            return true;
    return false;
}

TEST(EscapedOutput, BytesATerminalActsOnAreWrittenAsHex)
{
    struct Case {
        const char* what;
        std::string text, shown;
    } cases[] = {
        {"plain text", "Setup@4", "Setup@4"},
        {"ESC and carriage return", "a\x1b[2K\rb", "a\\x1B[2K\\x0Db"},
        {"newline and DEL", "a\nb\x7f", "a\\x0Ab\\x7F"},
        {"a C1 control (U+009B, CSI)", "a\xc2\x9b" "2K", "a\\xC2\\x9B2K"},
        {"a right-to-left override (U+202E)", "a\xe2\x80\xae" "b", "a\\xE2\\x80\\xAEb"},
        {"a lone byte that is not UTF-8", "caf\xe9", "caf\\xE9"},
        {"a cut sequence", "a\xe4\xb8", "a\\xE4\\xB8"},
        {"an overlong slash", "\xc0\xaf", "\\xC0\\xAF"},
        {"UTF-8 text", "Установка 安装", "Установка 安装"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(printableText(c.text), c.shown);
    }
    EXPECT_EQ(printableName("a\\b\x1b"), "a\\\\b\\x1B");
}

// The library exports one name that holds ESC [ 2 K, a carriage return and
// "setup.pkg: sound"; verify reports the missing Setup and quotes it. The
// finding, printed as it stands (its JSON form gives it so), shows a
// terminal nothing but "setup.pkg: sound..."; qelpack's text shows the
// package's path and the name's bytes escaped, and so do build's refusal
// and its --force warning.
TEST(EscapedOutput, AnExportNameCannotRewriteVerifysLine)
{
    if (access(PYTHON, X_OK) != 0)
        MISSING_PIECE("python3 is missing");
    ScratchDirectory scratch;
    std::string make = std::string(QEL_SOURCE_DIR) + "/tests/support/make_hostile_inputs.py";
    std::string stub = scratch.file("stub.exe"), library = scratch.file("library.dll");
    ASSERT_EQ(runProcess({PYTHON, make, "stub", stub}).status, 0);
    ASSERT_EQ(runProcess({PYTHON, make, "pe-escape-name", library}).status, 0);
    std::string package = scratch.file("package.exe");

    ProcessResult refused = runQelpack({"build", "--stub", stub, "--library", library, "-o", package});
    EXPECT_EQ(refused.status, 1);
    EXPECT_FALSE(holdsTerminalControls(refused.errors)) << refused.errors;
    EXPECT_NE(refused.errors.find("_Z5Setup\\x1B[2K\\x0Dsetup.pkg: sound"), std::string::npos) << refused.errors;
    ProcessResult forced = runQelpack({"build", "--force", "--stub", stub, "--library", library, "-o", package});
    ASSERT_EQ(forced.status, 0) << forced.errors;
    EXPECT_FALSE(holdsTerminalControls(forced.errors)) << forced.errors;

    ProcessResult json = runQelpack({"verify", "--json", package});
    ProcessResult finding = runProcess(
        {PYTHON, "-c",
         "import json, sys; sys.stdout.write([f for f in json.loads(sys.argv[1])['findings'] if '_Z5Setup' in f][0])",
         json.output});
    ASSERT_EQ(finding.status, 0) << json.output;
    std::string naive = package + ": " + finding.output + "\n";
    EXPECT_EQ(visibleLine(naive).compare(0, 16, "setup.pkg: sound"), 0) << visibleLine(naive);

    ProcessResult verified = runQelpack({"verify", package});
    EXPECT_EQ(verified.status, 1);
    EXPECT_FALSE(holdsTerminalControls(verified.output)) << verified.output;
    EXPECT_EQ(visibleLine(verified.output).compare(0, package.size(), package), 0) << verified.output;
    EXPECT_NE(verified.output.find("_Z5Setup\\x1B[2K\\x0Dsetup.pkg: sound"), std::string::npos) << verified.output;
}

} // namespace
