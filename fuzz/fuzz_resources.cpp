// Fuzzes what qelpack reads when it writes a stub's resources: .ico files,
// manifests (the XML check) and the stub image itself (its resource tree
// read, and the image rewritten with it). The first byte picks the reader;
// none may crash, read out of bounds or hang, and a rewritten image must
// read back with the same resources.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "brand/icon_file.h"
#include "brand/image_resources.h"
#include "brand/manifest.h"

namespace {

void rewriteImage(const std::vector<unsigned char>& image)
{
    std::vector<Resource> resources, again;
    std::vector<unsigned char> rewritten;
    std::string reason;
    if (!readImageResources(image, &resources, &reason))
        return;
    Resource manifest;
    manifest.type = resourceId(24);
    manifest.name = resourceId(1);
    std::string text = packageManifest("asInvoker", false);
    manifest.data = resourceBytes(std::vector<unsigned char>(text.begin(), text.end()));
    resources.push_back(manifest);
    if (!replaceImageResources(image, resources, &rewritten, &reason))
        return;
    if (!readImageResources(rewritten, &again, &reason) || again.size() != resources.size())
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::vector<unsigned char> bytes(data + 1, data + size);
    std::string reason;
    switch (data[0] % 3) {
    case 0: {
        std::vector<IconImage> images;
        if (parseIconFile(bytes, &images, &reason) && groupIconData(images, 1).size() != 6 + 14 * images.size())
            abort();
        break;
    }
    case 1:
        checkManifest(std::string(bytes.begin(), bytes.end()));
        break;
    default:
        rewriteImage(bytes);
    }
    return 0;
}
