// Reading Wine's relay log (WINEDEBUG=+relay): the Win32 calls that the
// stub's own image made, with their arguments as Wine prints them, and the
// message boxes and road steps among them. Shared by the 64-bit tests under
// wine64 and the 32-bit tests whose logs come back from the guest.
#ifndef QEL_RELAY_LOG_H
#define QEL_RELAY_LOG_H

#include <stdint.h>

#include <string>
#include <vector>

struct RelayCall {
    std::string function;    // "USER32.MessageBoxA", "KERNEL32.LoadLibraryA", ...
    std::string arguments;   // as the log prints them
};

// The calls made from code in the image loaded at `imageBase` (the first
// 64 KiB above it) by the stub's thread. Wine's own programs may run their
// images at the same default base, so the stub's thread is the one that
// asks for the path of the module at that base (the reporting probe asks
// it too): a call no Wine program makes from there. The DLL part of
// each name is in capitals ("MSVCRT.exit").
std::vector<RelayCall> relayStubCalls(const std::string& logPath, uint64_t imageBase);

// The boxes, each as "owner|text|caption|style" as printed.
std::vector<std::string> relayBoxes(const std::vector<RelayCall>& calls);

// A box the stub shows: no owner, the caption "Setup", the error style.
std::string setupBox(const char* text);

// The steps that make up a road, in order: "box", "load", "entry", "free",
// "delete", "remove directory" and "exit". The stub deletes the library
// file and then its directory by marking each for deletion through its
// held handle: the first such call is "delete", the second "remove
// directory".
std::vector<std::string> relayRoad(const std::vector<RelayCall>& calls);

#endif
