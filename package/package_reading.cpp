// The reading of a package up to its payload, for the stub and qelpack
// alike; see package_reading.h.
#include "package/package_reading.h"

#include "expand/byte_stream.h"
#include "platform/keyed_digest.h"

// Reads the stored name with its zero byte, once: the record's check and
// the hand-over path both take it from here. 0 when it starts at or runs
// into the trailer, or is longer than a path buffer can take.
/*@ requires \valid(package) && \valid(copy) && \separated(package, copy);
    ensures read_before_trailer: \result != 0 && copy->nameLength != 0 ==>
        copy->trailer.nameOffset + copy->nameLength <= copy->trailerAt;
    ensures fits: copy->nameLength <= PATH_BUFFER_SIZE; */
static int readStoredName(FILE* package, PackageCopy* copy)
{
    uint32_t offset = copy->trailer.nameOffset;
    copy->nameLength = 0;
    if (offset == 0)
        return 1;
    if (offset >= copy->trailerAt || fseek(package, (long)offset, SEEK_SET) != 0)
        return 0;
    uint32_t room = copy->trailerAt - offset;
    /*@ loop invariant length <= PATH_BUFFER_SIZE && length <= room && copy->nameLength == 0;
        loop assigns length, copy->name[0 .. PATH_BUFFER_SIZE - 1], copy->nameLength, *package, __fc_errno;
        loop variant PATH_BUFFER_SIZE - length; */
    for (uint32_t length = 0; length < PATH_BUFFER_SIZE && length < room;) {
        int value = streamReadByte(package);
        if (value < 0)
            return 0;
        copy->name[length++] = (char)value;
        if (value == 0) {
            copy->nameLength = length;
            return 1;
        }
    }
    return 0;
}

int readPackage(FILE* package, PackageCopy* copy)
{
    return readPackageTrailer(package, &copy->trailer, &copy->record, &copy->trailerAt) &&
           readStoredName(package, copy);
}

int recordHolds(const PackageCopy* copy, uint32_t stubFlags)
{
    if (!copy->record.present)
        return !(stubFlags & STUB_FLAG_RECORD);
    RecordDigest digest;
    startDigest(&digest, (const unsigned char*)PACKAGE_SIGNATURE);
    addToDigest(&digest, (const unsigned char*)copy->name, copy->nameLength);
    addToDigest(&digest, copy->record.checked,
                copy->record.form == 2 ? RECORD_CHECKED_SIZE : FIRST_RECORD_CHECKED_SIZE);
    return finishDigest(&digest) == copy->record.check;
}
