// The entries of a signed package's certificate table, walked as Windows
// walks them: each WIN_CERTIFICATE (dwLength, wRevision, wCertificateType)
// on an 8-byte boundary, holding one DER-encoded PKCS#7 SignedData blob.
// The signature covers none of the table, so anything in it beside those
// blobs was put there after signing; verify reports it.
#ifndef QEL_CERTIFICATE_TABLE_H
#define QEL_CERTIFICATE_TABLE_H

#include <stdint.h>

#include <string>
#include <vector>

enum {
    WIN_CERTIFICATE_HEADER_SIZE = 8,
    WIN_CERT_REVISION_2_0 = 0x0200,
    WIN_CERT_TYPE_PKCS_SIGNED_DATA = 2
};

// Every finding about the entries of the table at `offset`, `size` bytes,
// which lies within `bytes`: entries of another revision or type, lengths
// that do not add up to the table's size, bytes after a blob beyond its
// zero alignment, and the signature "QelSetup" of a package's trailer
// anywhere outside the blobs. Empty when the table holds nothing but
// signature blobs.
std::vector<std::string> certificateTableFindings(const std::vector<unsigned char>& bytes, uint64_t offset,
                                                  uint64_t size);

// Where the package signature "QelSetup" first stands in [from, to), or
// `to` when it does not.
uint64_t findPackageSignature(const std::vector<unsigned char>& bytes, uint64_t from, uint64_t to);

#endif
