// For the analysis only (proof/run.sh): the record digest's three steps
// (platform/keyed_digest.h), taken by their contracts. Their code is C++
// templates and is not analysed; what the contracts require is what the
// callers must show: every byte a step is given is readable, and the
// state is valid. The digest itself is any value.
#include "platform/keyed_digest.h"

/*@ requires digest_valid: \valid(digest);
    requires key_readable: \valid_read(key + (0 .. 7));
    assigns *digest \from key[0 .. 7]; */
void startDigest(RecordDigest* digest, const unsigned char* key);

/*@ requires digest_valid: \valid(digest);
    requires bytes_readable: \valid_read(bytes + (0 .. count - 1));
    assigns *digest \from *digest, bytes[0 .. count - 1], count; */
void addToDigest(RecordDigest* digest, const unsigned char* bytes, size_t count);

/*@ requires digest_valid: \valid(digest);
    assigns *digest, \result \from *digest; */
uint64_t finishDigest(RecordDigest* digest);
