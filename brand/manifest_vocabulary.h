// What Windows reads in a manifest, as data (brand/manifest_vocabulary.inc),
// and the check of an author's manifest against it: in the Windows
// namespaces (the assembly namespaces asm.v1 to asm.v3, compatibility.v1
// and the windowsSettings namespaces) every element and attribute must be
// one Windows knows, and requestedExecutionLevel's values must be ones it
// reads; elements of any other namespace are left alone.
#ifndef QEL_MANIFEST_VOCABULARY_H
#define QEL_MANIFEST_VOCABULARY_H

#include <string>

#include "brand/xml_check.h"

// "" when every element and attribute of the Windows namespaces in
// `document` is known, else "line N: reason" with the nearest known name.
std::string checkManifestVocabulary(const XmlDocument& document);

#endif
