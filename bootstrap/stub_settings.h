// The stub's settings: a block in its own image that qelpack fills when it
// builds a package (package_format.h), read on every road of the run, even
// one on which the package cannot be opened or its trailer found.
#ifndef QEL_STUB_SETTINGS_H
#define QEL_STUB_SETTINGS_H

#include <stdint.h>

// The block's flags (STUB_FLAG_*) as the image holds them: read from the
// image itself, never folded into the 0 the stub is linked with.
uint32_t stubSettingsFlags(void);

#endif
