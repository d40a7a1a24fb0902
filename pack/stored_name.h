// The name a package stores for the stub to hand over to Setup in place of
// the package's own file name: what build accepts, what verify reports, and
// how info shows one that holds bytes a terminal would act on.
#ifndef QEL_STORED_NAME_H
#define QEL_STORED_NAME_H

#include <string>

// The reason `name` cannot be stored, or "" when it can: at most 255 bytes,
// a plain Windows file name (no NUL, control character, path separator or
// any of <>:"|?*), and ASCII unless the package declares the UTF-8 code
// page (`utf8CodePage`), where it must be UTF-8.
std::string checkStoredName(const std::string& name, bool utf8CodePage);

// `name` for a terminal: a backslash written \\, then every byte a terminal
// would act on written \xNN (printableText).
std::string printableName(const std::string& name);

#endif
