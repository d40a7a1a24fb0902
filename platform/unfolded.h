// A module-level record's address, hidden from the compiler so that it
// cannot fold it into each use. The record's fields are then reached
// through a register (about three bytes an access) instead of by their
// absolute addresses (about six, and an entry in the 32-bit image's
// relocations for each): for a record used in many places, the smaller
// code. The empty asm costs nothing at run time.
#ifndef QEL_UNFOLDED_H
#define QEL_UNFOLDED_H

#if defined(__cplusplus)
template <typename Record>
static inline Record* unfolded(Record* record)
{
    __asm__("" : "+r"(record));
    return record;
}
#else
// Read as C (the proof, proof/run.sh, analyses the sources that use it as
// C): the address itself, which is what the C++ form returns.
#define unfolded(record) (record)
#endif

#endif
