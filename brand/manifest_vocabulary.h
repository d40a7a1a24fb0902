// What Windows reads in a manifest, as data (brand/manifest_vocabulary.inc),
// and the check of an author's manifest against it: in the Windows
// namespaces (the assembly namespaces asm.v1 to asm.v3, compatibility.v1
// and the windowsSettings namespaces) every element and attribute must be
// one Windows knows, and requestedExecutionLevel's values must be ones it
// reads; elements of any other namespace are left alone.
#ifndef QEL_MANIFEST_VOCABULARY_H
#define QEL_MANIFEST_VOCABULARY_H

#include <string>
#include <vector>

#include "brand/xml_check.h"

// "" when every element and attribute of the Windows namespaces in
// `document` is known, else "line N: reason" with the nearest known name.
std::string checkManifestVocabulary(const XmlDocument& document);

// The namespace URI of each element of `document` ("" when none is bound),
// resolved the XML way: its prefix, or the default namespace, declared on
// it or on an element around it.
std::vector<std::string> elementNamespaces(const XmlDocument& document);

// The element's name without its namespace prefix.
std::string localNameOf(const std::string& name);

#endif
