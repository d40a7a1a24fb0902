// Reading Wine's relay log; see relay_log.h.
#include "tests/support/relay_log.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <regex>

std::vector<RelayCall> relayStubCalls(const std::string& logPath, uint64_t imageBase)
{
    char base[32];
    snprintf(base, sizeof base, "%08llx", (unsigned long long)imageBase);
    std::ifstream log(logPath);
    std::regex callLine("^([0-9a-f]+):Call ([A-Za-z0-9_]+\\.[A-Za-z0-9_]+)\\((.*)\\) ret=([0-9a-f]+)$");
    std::regex marker("^KERNEL32\\.GetModuleFileNameW\\(" + std::string(base) + ",.*");
    std::vector<std::pair<std::string, RelayCall>> all;
    std::string line, thread;
    std::smatch match;
    while (std::getline(log, line)) {
        if (!std::regex_match(line, match, callLine))
            continue;
        uint64_t returnAddress = strtoull(std::string(match[4]).c_str(), nullptr, 16);
        if (returnAddress < imageBase || returnAddress >= imageBase + 0x10000)
            continue;
        std::string text = std::string(match[2]) + "(" + std::string(match[3]);
        if (thread.empty() && std::regex_match(text, marker))
            thread = match[1];
        all.push_back({match[1], RelayCall{match[2], match[3]}});
    }
    std::vector<RelayCall> calls;
    for (const auto& entry : all) {
        if (entry.first != thread)
            continue;
        RelayCall call = entry.second;
        for (char& c : call.function) {
            if (c == '.')
                break;
            c = (char)toupper((unsigned char)c);
        }
        calls.push_back(call);
    }
    return calls;
}

std::vector<std::string> relayBoxes(const std::vector<RelayCall>& calls)
{
    std::vector<std::string> texts;
    std::regex box("^([0-9a-f]+),[0-9a-f]+ \"(.*)\",[0-9a-f]+ \"(.*)\",([0-9a-f]+)$");
    std::smatch match;
    for (const RelayCall& call : calls) {
        if (call.function != "USER32.MessageBoxA")
            continue;
        if (std::regex_match(call.arguments, match, box))
            texts.push_back(std::string(match[1]) + "|" + std::string(match[2]) + "|" + std::string(match[3]) + "|" +
                            std::string(match[4]));
        else
            texts.push_back("unparsed: " + call.arguments);
    }
    return texts;
}

std::string setupBox(const char* text)
{
    return std::string("00000000|") + text + "|Setup|00000010";
}

// The handle a call's arguments begin with.
static std::string firstArgument(const RelayCall& call)
{
    return call.arguments.substr(0, call.arguments.find(','));
}

// The calls that set a file's disposition and take it back: the library
// file is marked for deletion while it is written and the mark is taken
// off once it is whole, through the same handle, with no other such call
// and no close of that handle between; that deletes nothing.
static std::vector<bool> marksTakenOff(const std::vector<RelayCall>& calls)
{
    const std::string disposition = "KERNEL32.SetFileInformationByHandle";
    std::vector<bool> skipped(calls.size(), false);
    for (size_t i = 0; i < calls.size(); i++) {
        if (calls[i].function != disposition || skipped[i])
            continue;
        for (size_t j = i + 1; j < calls.size(); j++) {
            bool sameHandle = firstArgument(calls[j]) == firstArgument(calls[i]);
            if (calls[j].function == "KERNEL32.CloseHandle" && sameHandle)
                break;
            if (calls[j].function == disposition) {
                if (sameHandle)
                    skipped[i] = skipped[j] = true;
                break;
            }
        }
    }
    return skipped;
}

std::vector<std::string> relayRoad(const std::vector<RelayCall>& calls)
{
    std::vector<std::string> steps;
    std::vector<bool> takenOff = marksTakenOff(calls);
    for (size_t i = 0; i < calls.size(); i++) {
        const RelayCall& call = calls[i];
        if (call.function == "USER32.MessageBoxA")
            steps.push_back("box");
        else if (call.function == "KERNEL32.LoadLibraryExW")
            steps.push_back("load");
        else if (call.function == "KERNEL32.GetProcAddress" && call.arguments.find("\"Setup\"") != std::string::npos)
            steps.push_back("entry");
        else if (call.function == "KERNEL32.FreeLibrary")
            steps.push_back("free");
        else if (call.function == "KERNEL32.SetFileInformationByHandle" && !takenOff[i])
            // The file is disposed of before its directory, each through
            // a handle of its own.
            steps.push_back(std::count(steps.begin(), steps.end(), "delete") ? "remove directory" : "delete");
        else if (call.function == "MSVCRT.exit")
            steps.push_back("exit");
    }
    return steps;
}
