// The .ico format: ICONDIR (reserved 0, type 1, count), then one 16-byte
// ICONDIRENTRY per image (width, height, colours, reserved, planes, bit
// count, size, file offset). The group resource has the same header and
// 14-byte entries whose last field is the RT_ICON id instead of the offset.
#include "brand/icon_file.h"

#include <string.h>

#include <algorithm>
#include <utility>

#include "brand/byte_order.h"

namespace {

enum {
    ICON_DIRECTORY_SIZE = 6,
    ICON_FILE_ENTRY_SIZE = 16,
    GROUP_ENTRY_SIZE = 14,
    ICON_TYPE = 1,
    DIB_HEADER_MIN = 40,
    PNG_IHDR_END = 33
};

const unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool isPng(const std::vector<unsigned char>& data)
{
    return data.size() >= PNG_IHDR_END && memcmp(data.data(), PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0 &&
           memcmp(&data[12], "IHDR", 4) == 0;
}

// Bits per pixel of a PNG, from its header's bit depth and colour type.
uint16_t pngBitCount(const std::vector<unsigned char>& data)
{
    static const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
    unsigned depth = data[24], type = data[25];
    return type < 7 && channels[type] ? (uint16_t)(depth * channels[type]) : 32;
}

bool isDib(const std::vector<unsigned char>& data)
{
    return data.size() >= DIB_HEADER_MIN && loadU32(data, 0) >= DIB_HEADER_MIN && loadU32(data, 0) <= data.size();
}

// Fills a directory entry's planes and bit count when the file leaves
// them 0, as resource compilers do, from the image's own header.
void completeDepth(IconImage* image)
{
    if (image->bitCount == 0)
        image->bitCount = isPng(image->data) ? pngBitCount(image->data) : (uint16_t)loadU16(image->data, 14);
    if (image->planes == 0)
        image->planes = 1;
}

bool refuse(std::string* error, const std::string& reason)
{
    *error = "not a usable .ico file: " + reason;
    return false;
}

// The image at `at`'s place in the file: its offset and size.
std::pair<uint64_t, uint64_t> placeOf(const std::vector<unsigned char>& bytes, size_t at)
{
    return {loadU32(bytes, at + 12), loadU32(bytes, at + 8)};
}

// True when two of the `count` images share bytes. Each image is copied into
// the stub, so images that overlap (a directory of 65,535 entries naming one
// large image) would cost memory many times the file's size; icon editors
// never write them.
bool imagesOverlap(const std::vector<unsigned char>& bytes, uint32_t count)
{
    std::vector<std::pair<uint64_t, uint64_t>> places;
    for (uint32_t i = 0; i < count; i++)
        places.push_back(placeOf(bytes, ICON_DIRECTORY_SIZE + ICON_FILE_ENTRY_SIZE * i));
    std::sort(places.begin(), places.end());
    for (size_t i = 1; i < places.size(); i++)
        if (places[i].first < places[i - 1].first + places[i - 1].second)
            return true;
    return false;
}

} // namespace

bool parseIconFile(const std::vector<unsigned char>& bytes, std::vector<IconImage>* images, std::string* error)
{
    images->clear();
    if (bytes.size() < ICON_DIRECTORY_SIZE)
        return refuse(error, "shorter than its 6-byte header");
    if (loadU16(bytes, 0) != 0 || loadU16(bytes, 2) != ICON_TYPE)
        return refuse(error, "its header does not say icon (0, 1)");
    uint32_t count = loadU16(bytes, 4);
    if (count == 0)
        return refuse(error, "it holds no image");
    uint64_t entriesEnd = ICON_DIRECTORY_SIZE + (uint64_t)ICON_FILE_ENTRY_SIZE * count;
    if (entriesEnd > bytes.size())
        return refuse(error, "its directory of " + std::to_string(count) + " images is cut off");
    if (imagesOverlap(bytes, count))
        return refuse(error, "two of its images share bytes");
    for (uint32_t i = 0; i < count; i++) {
        size_t at = ICON_DIRECTORY_SIZE + ICON_FILE_ENTRY_SIZE * i;
        uint64_t offset = placeOf(bytes, at).first, size = placeOf(bytes, at).second;
        std::string which = "image " + std::to_string(i + 1) + " ";
        if (size == 0 || offset < entriesEnd || offset + size > bytes.size())
            return refuse(error, which + "lies outside the file or over its directory");
        IconImage image;
        image.width = bytes[at];
        image.height = bytes[at + 1];
        image.colorCount = bytes[at + 2];
        image.planes = (uint16_t)loadU16(bytes, at + 4);
        image.bitCount = (uint16_t)loadU16(bytes, at + 6);
        image.data.assign(bytes.begin() + offset, bytes.begin() + offset + size);
        if (!isPng(image.data) && !isDib(image.data))
            return refuse(error, which + "is neither a PNG nor a bitmap");
        completeDepth(&image);
        images->push_back(image);
    }
    return true;
}

std::vector<unsigned char> groupIconData(const std::vector<IconImage>& images, uint16_t firstId)
{
    std::vector<unsigned char> out;
    appendU16(&out, 0);
    appendU16(&out, ICON_TYPE);
    appendU16(&out, (uint32_t)images.size());
    for (size_t i = 0; i < images.size(); i++) {
        const IconImage& image = images[i];
        out.push_back(image.width);
        out.push_back(image.height);
        out.push_back(image.colorCount);
        out.push_back(0);
        appendU16(&out, image.planes);
        appendU16(&out, image.bitCount);
        appendU32(&out, (uint32_t)image.data.size());
        appendU16(&out, (uint32_t)(firstId + i));
    }
    return out;
}
