// A Windows program for the tests: it reports one failure through the
// stub's own reporting code, then shows the last message again, exactly as
// the stub's run ends. Under Wine without a display each box returns at
// once, and the relay log shows the arguments of every MessageBoxA call.
// It first asks for its own path, as the stub does, which is how the relay
// log tells its thread from those of Wine's own programs.
#include <stdlib.h>
#include <windows.h>

#include "bootstrap/error_reporting.h"
#include "bootstrap/messages.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

extern "C" void stubEntry(void)
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW((HMODULE)&__ImageBase, path, MAX_PATH);
    lastMessage[0] = 0;
    reportError(MESSAGE_CANNOT_OPEN_PACKAGE);
    reportError("");
    showLastMessage();
    reportError(MESSAGE_EXTRACTION_FAILED);
    showLastMessage();
    exit(0);
}
