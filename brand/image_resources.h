// A PE image's resources read out, and the image rewritten with a whole
// new resource section. The resource section must be the last but for a
// relocation section, which is moved to follow the new one; every field
// that depends on the layout (the section table, SizeOfImage,
// SizeOfInitializedData, the resource and relocation directories) is
// updated, and everything before the resource section is kept byte for
// byte.
#ifndef QEL_IMAGE_RESOURCES_H
#define QEL_IMAGE_RESOURCES_H

#include <string>
#include <vector>

#include "brand/resource_tree.h"

// The image's resources (none when it has no resource directory); false
// with a reason when they cannot be read.
bool readImageResources(const std::vector<unsigned char>& image, std::vector<Resource>* resources,
                        std::string* error);

// The same for the image that makes up the first `imageSize` bytes of
// `bytes` (a package's stub), without a copy of it.
bool readImageResources(const std::vector<unsigned char>& bytes, size_t imageSize, std::vector<Resource>* resources,
                        std::string* error);

// `image` with its resource section replaced by one holding `resources`;
// false with a reason when the image's layout does not allow it.
bool replaceImageResources(const std::vector<unsigned char>& image, const std::vector<Resource>& resources,
                           std::vector<unsigned char>* rewritten, std::string* error);

#endif
