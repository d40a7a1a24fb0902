// Every relative link of README.md and of the pages under doc/ leads to a
// file or folder that exists, and every #anchor to a heading of the page it
// names, with the anchors GitHub gives headings. doc/windows.md is the
// ZIP's README, so its links are followed as the ZIP lays the files out:
// the pages under share/doc/qelsetup/, the example project at the top.
#include <gtest/gtest.h>

#include "tests/support/markdown_links.h"
#include "tests/support/test_support.h"

namespace {

typedef std::vector<std::string> Texts;

std::string sourceDirectory() { return QEL_SOURCE_DIR; }

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// `path` with its "." and "dir/.." steps taken.
std::string normal(const std::string& path)
{
    Texts steps;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string step = path.substr(start, end - start);
        if (step == ".." && !steps.empty() && steps.back() != "..")
            steps.pop_back();
        else if (!step.empty() && step != ".")
            steps.push_back(step);
        start = end + 1;
    }
    std::string joined;
    for (const std::string& step : steps)
        joined += (joined.empty() ? "" : "/") + step;
    return joined;
}

// Where a link of `page` (a path in the source tree) leads, in the source
// tree: beside the page, or for the ZIP's README where the ZIP puts it.
std::string resolved(const std::string& page, const std::string& path)
{
    if (page == "doc/windows.md") {
        const std::string pages = "share/doc/qelsetup/";
        if (path.rfind(pages, 0) == 0)
            return normal("doc/" + path.substr(pages.size()));
        return normal(path);
    }
    size_t slash = page.rfind('/');
    return normal((slash == std::string::npos ? "" : page.substr(0, slash + 1)) + path);
}

// Each link of `text`, the page at `page` in the tree under `root`, that
// leads nowhere, with the reason.
Texts brokenLinks(const std::string& root, const std::string& page, const std::string& text)
{
    Texts broken;
    for (const std::string& link : markdownLinks(text)) {
        if (!isRelativeLink(link))
            continue;
        LinkTarget target = splitLink(link);
        std::string file = target.path.empty() ? page : resolved(page, target.path);
        if (file.empty() || file.rfind("..", 0) == 0 || !fileExists(root + "/" + file)) {
            broken.push_back(page + ": " + link + " (no file " + file + ")");
            continue;
        }
        if (target.anchor.empty())
            continue;
        if (!endsWith(file, ".md")) {
            broken.push_back(page + ": " + link + " (an anchor into a file that is not a page)");
            continue;
        }
        std::set<std::string> anchors = headingAnchors(target.path.empty() ? text : readText(root + "/" + file));
        if (!anchors.count(target.anchor))
            broken.push_back(page + ": " + link + " (no heading #" + target.anchor + " in " + file + ")");
    }
    return broken;
}

Texts pages()
{
    Texts found = {"README.md"};
    for (const std::string& name : directoryEntries(sourceDirectory() + "/doc"))
        if (endsWith(name, ".md"))
            found.push_back("doc/" + name);
    return found;
}

TEST(DocLinks, EveryLinkOfTheReadmeAndThePagesLeadsSomewhere)
{
    Texts all = pages();
    for (const char* page : {"doc/format.md", "doc/windows.md", "doc/setup-library.md", "doc/qelpack.md",
                             "doc/deployment.md", "doc/defences.md", "doc/performance.md"})
        EXPECT_NE(std::find(all.begin(), all.end(), page), all.end()) << page;
    size_t links = 0;
    for (const std::string& page : all) {
        std::string text = readText(sourceDirectory() + "/" + page);
        links += markdownLinks(text).size();
        for (const std::string& broken : brokenLinks(sourceDirectory(), page, text))
            ADD_FAILURE() << broken;
    }
    EXPECT_GT(links, 2 * all.size());   // the pages link to each other at all
}

// The README leads to every page under doc/.
TEST(DocLinks, TheReadmeLeadsToEveryPage)
{
    Texts linked;
    for (const std::string& link : markdownLinks(readText(sourceDirectory() + "/README.md")))
        linked.push_back(resolved("README.md", splitLink(link).path));
    for (const std::string& page : pages()) {
        if (page != "README.md") {
            EXPECT_NE(std::find(linked.begin(), linked.end(), page), linked.end()) << page;
        }
    }
}

// GitHub's anchors, for headings like the pages' own.
TEST(DocLinks, HeadingsGetGithubsAnchors)
{
    struct Case {
        const char *heading, *anchor;
    };
    for (const Case& c : {Case{"The installer author's path", "the-installer-authors-path"},
                          Case{"What `qelpack verify` checks", "what-qelpack-verify-checks"},
                          Case{"From CMake: qelsetup_add_package", "from-cmake-qelsetup_add_package"},
                          Case{"Package sizes: LZSS, LZMA, NSIS", "package-sizes-lzss-lzma-nsis"},
                          Case{"The code page: UTF-8 paths", "the-code-page-utf-8-paths"},
                          Case{"qelpack.exe on Windows", "qelpackexe-on-windows"},
                          Case{"What Setup may rely on, and what it may not", "what-setup-may-rely-on-and-what-it-may-not"},
                          Case{"See [the format](format.md) first", "see-the-format-first"},
                          Case{"установка (1)", "установка-1"}})
        EXPECT_EQ(headingAnchor(c.heading), c.anchor) << c.heading;

    std::set<std::string> anchors = headingAnchors("# Page\n\n## Notes ##\n\n```sh\n# a comment\n```\n\n### Notes\n"
                                                   "#not a heading\n");
    EXPECT_EQ(anchors, (std::set<std::string>{"page", "notes", "notes-1"}));
}

// The check itself finds each kind of broken link, and passes the sound
// ones: in-page anchors, folders, a page beside, links in code left alone.
TEST(DocLinks, BrokenLinksAreFound)
{
    ScratchDirectory scratch;
    runProcess({"/bin/mkdir", "-p", scratch.file("tree/doc"), scratch.file("tree/examples")});
    std::string other = "# Other\n\n## Its part\n";
    writeBytes(scratch.file("tree/doc/other.md"), Bytes(other.begin(), other.end()));
    std::string page = "# Page\n\n## Here\n\n"
                       "[sound](#here) [sound](other.md#its-part) [sound](../examples/) [web](https://example.com/x#y)\n"
                       "`[in code](missing.md)`\n\n```md\n[in a block](missing.md)\n```\n"
                       "[gone](missing.md) [no heading](#nowhere) [no heading there](other.md#here) "
                       "[outside](../../etc/passwd)\n";
    writeBytes(scratch.file("tree/doc/page.md"), Bytes(page.begin(), page.end()));
    Texts broken = brokenLinks(scratch.file("tree"), "doc/page.md", page);
    ASSERT_EQ(broken.size(), 4u) << ::testing::PrintToString(broken);
    EXPECT_NE(broken[0].find("missing.md"), std::string::npos);
    EXPECT_NE(broken[1].find("#nowhere"), std::string::npos);
    EXPECT_NE(broken[2].find("#here"), std::string::npos);
    EXPECT_NE(broken[3].find("passwd"), std::string::npos);
}

} // namespace
