// The settings block itself, in the image's read-only data. qelpack finds
// it by its marker and writes the flags; the stub as linked has none of
// those it reads set, so a bare stub behaves as a package from before the
// block existed. Its second byte tells qelpack which later payload forms
// the stub reads.
#include "bootstrap/stub_settings.h"

#include "package/package_format.h"

// Marker and flags, little-endian, among the image's read-only data. `used`
// keeps it in an image that never names the marker.
__attribute__((used)) static const unsigned char stubSettings[STUB_SETTINGS_SIZE] = {
    'Q', 'e', 'l', 'S', 't', 'u', 'b', ':', 0, READS_BRANCHES_APART * (STUB_FLAG_READS_BRANCHES >> 8), 0, 0};

// Every flag the stub knows is in the low byte; qelpack writes no other.
// The empty asm hides where the pointer comes from, so the compiler reads
// the image instead of folding in the 0 the stub is linked with (a
// volatile object would be put among writable data, a section of its own).
uint32_t stubSettingsFlags(void)
{
    const unsigned char* settings = stubSettings;
    __asm__("" : "+r"(settings));
    return settings[STUB_SETTINGS_FLAGS_AT];
}
