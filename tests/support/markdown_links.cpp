// Markdown links and heading anchors; see markdown_links.h.
#include "tests/support/markdown_links.h"

#include <ctype.h>

#include <map>

namespace {

// The page's lines, with those inside fenced blocks (and the fences) left out.
std::vector<std::string> proseLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string fence;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        size_t indent = line.find_first_not_of(' ');
        std::string opening = indent == std::string::npos ? "" : line.substr(indent, 3);
        if (fence.empty() && (opening == "```" || opening == "~~~")) {
            fence = opening;
            continue;
        }
        if (!fence.empty()) {
            if (opening == fence)
                fence.clear();
            continue;
        }
        lines.push_back(line);
    }
    return lines;
}

// The line without its code spans' backticks and contents (for links) or
// with their contents kept (for headings).
std::string withoutCodeSpans(const std::string& line, bool keepContents)
{
    std::string out;
    for (size_t at = 0; at < line.size();) {
        if (line[at] != '`') {
            out += line[at++];
            continue;
        }
        size_t after = line.find_first_not_of('`', at);
        size_t run = (after == std::string::npos ? line.size() : after) - at;
        std::string ticks(run, '`');
        size_t close = line.find(ticks, at + run);
        if (close == std::string::npos) {
            out += ticks;
            at += run;
            continue;
        }
        if (keepContents)
            out += line.substr(at + run, close - at - run);
        at = close + run;
    }
    return out;
}

} // namespace

std::vector<std::string> markdownLinks(const std::string& text)
{
    std::vector<std::string> links;
    for (const std::string& raw : proseLines(text)) {
        std::string line = withoutCodeSpans(raw, false);
        for (size_t at = line.find("]("); at != std::string::npos; at = line.find("](", at + 2)) {
            size_t close = line.find(')', at + 2);
            if (close == std::string::npos)
                break;
            std::string target = line.substr(at + 2, close - at - 2);
            size_t title = target.find(' ');
            if (title != std::string::npos)
                target.erase(title);
            if (target.size() > 1 && target.front() == '<' && target.back() == '>')
                target = target.substr(1, target.size() - 2);
            links.push_back(target);
        }
    }
    return links;
}

std::string headingAnchor(const std::string& heading)
{
    std::string text = withoutCodeSpans(heading, true);
    // A link's text stays, its target goes.
    for (size_t at = text.find("]("); at != std::string::npos; at = text.find("](")) {
        size_t open = text.rfind('[', at), close = text.find(')', at);
        if (open == std::string::npos || close == std::string::npos)
            break;
        text = text.substr(0, open) + text.substr(open + 1, at - open - 1) + text.substr(close + 1);
    }
    std::string anchor;
    for (unsigned char c : text) {
        if (c >= 0x80 || isalnum(c) || c == '-' || c == '_')
            anchor += static_cast<char>(c < 0x80 ? tolower(c) : c);
        else if (c == ' ')
            anchor += '-';
    }
    return anchor;
}

std::set<std::string> headingAnchors(const std::string& text)
{
    std::set<std::string> anchors;
    std::map<std::string, int> seen;
    for (const std::string& line : proseLines(text)) {
        size_t level = line.find_first_not_of('#');
        if (level == 0 || level > 6 || level == std::string::npos || line[level] != ' ')
            continue;
        std::string heading = line.substr(level + 1);
        while (!heading.empty() && (heading.back() == ' ' || heading.back() == '#'))
            heading.pop_back();
        std::string anchor = headingAnchor(heading);
        int repeats = seen[anchor]++;
        anchors.insert(repeats ? anchor + "-" + std::to_string(repeats) : anchor);
    }
    return anchors;
}

bool isRelativeLink(const std::string& target)
{
    return target.find("://") == std::string::npos && target.rfind("mailto:", 0) != 0;
}

LinkTarget splitLink(const std::string& target)
{
    size_t hash = target.find('#');
    if (hash == std::string::npos)
        return {target, ""};
    return {target.substr(0, hash), target.substr(hash + 1)};
}
