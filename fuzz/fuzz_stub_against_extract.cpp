// Fuzzes the stub's extraction and qelpack's extract against each other on
// the same package file: the library the stub would load is byte for byte
// what extract writes, or both refuse. The stub runs through the recording
// platform with a real temporary directory, as in fuzz_extraction.cpp.
//
// Both read the package up to its payload through the same code
// (package_reading.h), but each takes the stub's settings from where it
// can: the stub from its own image, extract from the package's. This
// program's own block is the bare one (no flag), which a real stub of a
// package whose image says otherwise would not hold, so two kinds of input
// are only run, not compared:
// - an image whose settings block says a record must be there, in a
//   package without a record;
// - an image with more than one settings block, which extract refuses
//   (it cannot tell which one the stub holds) and the stub does not see.
// And the stub, unlike extract, must also fit the stored name behind the
// package's directory in its hand-over path: a name that does not fit is
// refused by the stub alone, so names (as the stub reads them, up to their
// zero byte) longer than the room left by this harness's short directory
// are only run.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/package_scratch.h"
#include "pack/package_inspector.h"
#include "pack/stub_settings_block.h"
#include "package/payload_extraction.h"
#include "platform/library_file.h"
#include "platform/recording_platform.h"

// The file's bytes, or false when it cannot be read.
static bool readWhole(const std::string& path, std::vector<unsigned char>* bytes)
{
    FILE* stream = fopen(path.c_str(), "rb");
    if (!stream)
        return false;
    bytes->clear();
    int value;
    while ((value = getc(stream)) != EOF)
        bytes->push_back((unsigned char)value);
    bool read = !ferror(stream);
    fclose(stream);
    return read;
}

// What the stub would load: 1 with its bytes, or 0 when it refuses.
static int stubLibrary(const std::string& package, const std::string& directory, std::vector<unsigned char>* library)
{
    resetRecording();
    recordingAnswers.modulePath = package;
    recordingAnswers.tempPath = directory + "/";
    int result = extractPayload();
    if (result && !readWhole(libraryPath, library))
        abort();   // the stub holds a library it says it wrote
    removeLibraryFile();
    return result;
}

// What extract writes: 1 with its bytes, or 0 when it refuses.
static int extractedLibrary(const std::string& package, const std::string& output, std::vector<unsigned char>* library)
{
    uint64_t written = 0;
    std::string error;
    if (!extractPackage(package, output, &written, &error))
        return 0;
    if (!readWhole(output, library) || library->size() != written)
        abort();
    unlink(output.c_str());
    return 1;
}

// True when the input is one of the known differences above, or holds a
// name the hand-over path has no room for.
static bool knownDifference(const std::string& package, const uint8_t* data, size_t size)
{
    PackageInfo info;
    std::string error;
    if (!inspectPackage(package, &info, &error))
        return false;
    size_t imageEnd = (size_t)(info.trailer.payloadOffset < info.trailerOffset ? info.trailer.payloadOffset
                                                                                : info.trailerOffset);
    std::vector<unsigned char> image(data, data + (imageEnd < size ? imageEnd : size));
    const unsigned char* marker = (const unsigned char*)STUB_SETTINGS_MARKER;
    size_t blocks = 0, at = 0;
    for (auto found = image.begin();
         (found = std::search(found, image.end(), marker, marker + RECORD_MARKER_SIZE)) != image.end(); found++)
        blocks++;
    if (blocks > 1)
        return true;
    if (!info.record.present && findStubSettings(image, image.size(), &at) &&
        (readStubSettings(image, at) & STUB_FLAG_RECORD))
        return true;
    // The stub reads the name up to its zero byte, into the trailer when
    // the zero stands there.
    if (!info.hasName || info.trailer.nameOffset >= size)
        return false;
    const uint8_t* name = data + info.trailer.nameOffset;
    const uint8_t* nameEnd = (const uint8_t*)memchr(name, 0, size - info.trailer.nameOffset);
    size_t length = nameEnd ? (size_t)(nameEnd - name) : size - info.trailer.nameOffset;
    return length >= PATH_BUFFER_SIZE - 1 - (package.rfind('/') + 1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string directory;
    std::string package = writeScratchPackage("/tmp/qel-fuzz-differ-XXXXXX", data, size, &directory);

    std::vector<unsigned char> loaded, extracted;
    int stub = stubLibrary(package, directory, &loaded);
    int extract = extractedLibrary(package, directory + "/extracted.dll", &extracted);
    if (!knownDifference(package, data, size) && (stub != extract || loaded != extracted)) {
        fprintf(stderr, "the stub %s, extract %s\n",
                stub ? ("would load " + std::to_string(loaded.size()) + " bytes").c_str() : "refuses",
                extract ? ("writes " + std::to_string(extracted.size()) + " bytes").c_str() : "refuses");
        abort();
    }
    clearScratchPackage(package);
    return 0;
}
