// behaviour.log read back, compared and printed (behaviour_log.h).
#include "tests/support/behaviour_log.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/test_support.h"

Outcomes outcomesIn(const std::string& log)
{
    Outcomes outcomes;
    for (const std::string& line : linesOf(readText(log))) {
        size_t space = line.find(' ');
        outcomes[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
    return outcomes;
}

static std::string describe(const Outcomes& outcomes)
{
    std::string text;
    for (const auto& outcome : outcomes)
        text += "  " + outcome.first + " " + outcome.second + "\n";
    return text;
}

void expectSameAsPlain(const Outcomes& plain, const Outcomes& stub, const std::string& what,
                       const std::vector<std::string>& byDesign)
{
    if (plain.empty()) {
        ADD_FAILURE() << "the plain loader's run logged nothing";
        return;
    }
    for (const auto& outcome : plain) {
        EXPECT_EQ(outcome.second, "ok") << "under the plain loader: " << outcome.first;
        auto found = stub.find(outcome.first);
        bool expectedToFail = std::find(byDesign.begin(), byDesign.end(), outcome.first) != byDesign.end();
        if (found == stub.end())
            ADD_FAILURE() << what << ": " << outcome.first << " did not run";
        else if (expectedToFail)
            EXPECT_NE(found->second, "ok") << what << ": " << outcome.first << " works, though the stub leaves it out";
        else
            EXPECT_EQ(found->second, "ok") << what << ": " << outcome.first;
    }
    EXPECT_EQ(stub.size(), plain.size()) << what << " logged:\n" << describe(stub);
}

void printTable(const std::string& host, const std::vector<std::string>& columns, const std::vector<Outcomes>& runs)
{
    printf("%s:\n  %-28s", host.c_str(), "behaviour");
    for (const std::string& column : columns)
        printf(" %-12s", column.c_str());
    printf("\n");
    for (const auto& row : runs[0]) {
        printf("  %-28s", row.first.c_str());
        for (const Outcomes& run : runs) {
            auto found = run.find(row.first);
            std::string cell = found == run.end() ? "missing" : found->second.compare(0, 2, "ok") == 0 ? "ok" : "fails";
            printf(" %-12s", cell.c_str());
        }
        printf("\n");
    }
}
