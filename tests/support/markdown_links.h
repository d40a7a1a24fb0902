// Reading a Markdown page as GitHub renders it: the targets of its inline
// links and the anchors of its headings, both outside fenced code blocks.
#ifndef QEL_TESTS_MARKDOWN_LINKS_H
#define QEL_TESTS_MARKDOWN_LINKS_H

#include <set>
#include <string>
#include <vector>

// The target of every inline link and image, `[text](target)`, outside
// fenced blocks and code spans, as written (a title after it left off).
std::vector<std::string> markdownLinks(const std::string& text);

// The anchor GitHub gives a heading of this text: lower case, punctuation
// but '-' and '_' dropped, spaces made '-'; a code span's text and a
// link's text count, their marks do not. Letters outside ASCII are kept as
// written (GitHub lowers them too).
std::string headingAnchor(const std::string& heading);

// The anchors of every ATX heading (`#` to `######`) outside fenced
// blocks; a repeated one gets -1, -2, ... as on GitHub.
std::set<std::string> headingAnchors(const std::string& text);

// A relative link split at its '#': the path (empty for the page itself)
// and the anchor (empty when none). Links with a scheme are not relative.
struct LinkTarget {
    std::string path, anchor;
};
bool isRelativeLink(const std::string& target);
LinkTarget splitLink(const std::string& target);

#endif
