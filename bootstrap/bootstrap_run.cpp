// The run: extract the library, load it, hand over to its Setup entry,
// unload it and remove its file. A failure never cuts the run short of its
// clean-up or of the final repeat of the last message. The exit status is
// 0, or, when the stub's settings ask for it, Setup's result or the status
// of the road that kept Setup from running (exit_status.h). The settings
// live in the stub's own image, so every road knows them, including one on
// which the package cannot be read.
#include "bootstrap/bootstrap_run.h"

#include <stdint.h>

#include "bootstrap/error_reporting.h"
#include "bootstrap/exit_status.h"
#include "bootstrap/messages.h"
#include "bootstrap/stub_settings.h"
#include "package/package_format.h"
#include "package/payload_extraction.h"
#include "platform/library_file.h"

static const char ENTRY_NAME[] = "Setup";

// The 32-bit stub takes the handle as a signed 32-bit value: below 32 is a
// failure. It is not large-address-aware, so a library it loads lies below
// 2 GiB. A 64-bit handle is a pointer: null, or below 32, is a failure.
static int loadFailed(ModuleHandle library)
{
#if defined(_WIN32) && defined(__i386__)
    return (int32_t)(intptr_t)library < 32;
#else
    return (uintptr_t)library < 32;
#endif
}

// Loads the extracted library, calls its entry, and always removes the
// file and its directory; the library is unloaded exactly when it was
// loaded, and the file is held unchanged until then. Returns Setup's
// result, or the status of the road that kept it from running.
static int runLibrary(void)
{
    int status = EXIT_STATUS_CANNOT_LOAD;
    ModuleHandle library = loadLibraryFile();
    if (loadFailed(library)) {
        reportError(MESSAGE_CANNOT_LOAD_LIBRARY);
    } else {
        SetupEntry entry = findEntry(library, ENTRY_NAME);
        status = EXIT_STATUS_ENTRY_MISSING;
        if (entry)
            status = entry(handOverPath);
        else
            reportError(MESSAGE_ENTRY_MISSING);
        freeLibrary(library);
    }
    removeLibraryFile();
    return status;
}

int runBootstrap(ModuleHandle instance, ModuleHandle, char*, int)
{
    restrictLibrarySearch();   // before anything can load a DLL: a box does
    moduleInstance = instance;
    lastMessage[0] = 0;
    int status = EXIT_STATUS_EXTRACTION_FAILED;
    if (extractPayload())
        status = runLibrary();
    else
        reportError(MESSAGE_EXTRACTION_FAILED);
    showLastMessage();
    return stubSettingsFlags() & STUB_FLAG_EXIT_STATUS ? status : 0;
}
