// An .ico file turned into the resources that make an application icon:
// one RT_ICON per image, and the RT_GROUP_ICON directory that lists them.
// Any number of images, of any size and depth, BMP or PNG, are carried
// over unchanged.
#ifndef QEL_ICON_FILE_H
#define QEL_ICON_FILE_H

#include <stdint.h>

#include <string>
#include <vector>

struct IconImage {
    uint8_t width = 0;          // 0 stands for 256
    uint8_t height = 0;
    uint8_t colorCount = 0;
    uint16_t planes = 0;
    uint16_t bitCount = 0;
    std::vector<unsigned char> data;   // a DIB (header, colours, XOR and AND masks) or a PNG file
};

// Parses an .ico file; false with the reason when it is not one.
bool parseIconFile(const std::vector<unsigned char>& bytes, std::vector<IconImage>* images, std::string* error);

// The RT_GROUP_ICON data for `images`, stored as RT_ICON ids firstId,
// firstId + 1, ...
std::vector<unsigned char> groupIconData(const std::vector<IconImage>& images, uint16_t firstId);

#endif
