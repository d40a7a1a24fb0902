// The stub's exit statuses. A package exits 0 on every road, unless the
// stub's settings ask for Setup's result (qelpack build --exit-status
// setup): then the run exits with what Setup returned, and each road on
// which Setup never ran has a status of its own, chosen from Windows'
// error codes so that deployment tools read them as failures. The settings
// live in the stub's image, so a package that cannot be opened or read
// still knows them.
#ifndef QEL_EXIT_STATUS_H
#define QEL_EXIT_STATUS_H

enum {
    EXIT_STATUS_EXTRACTION_FAILED = 1603,   // ERROR_INSTALL_FAILURE: damaged, or _setup.dll not written
    EXIT_STATUS_CANNOT_LOAD = 1157,         // ERROR_DLL_NOT_FOUND: the library did not load
    EXIT_STATUS_ENTRY_MISSING = 127         // ERROR_PROC_NOT_FOUND: the library has no Setup
};

#endif
