// 8-bit grey PNG files for the panel's snapshots and the tests' golden
// pictures (libpng).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct GreyImage {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<uint8_t> pixels;  // width x height, row by row from the top; 0 black, 255 white
};

// Writes `img` as an 8-bit grey PNG; false (with `error` set) on failure.
bool write_png(const std::string &path, const GreyImage &img, std::string *error = nullptr);

// Reads a PNG of any colour type and depth, interlaced or not, converted to
// 8-bit grey (alpha and transparency dropped); false (with `error` set, and
// libpng's reason) if the file cannot be read or decoded.
bool read_png(const std::string &path, GreyImage &img, std::string *error = nullptr);

// The panel's grey levels (0 no ink ... 15 full ink) as PNG pixel values:
// level 0 white (255), level 15 black (0), linear between (17 per level).
uint8_t level_to_png(uint8_t level);

// A picture of grey levels (width x height, as LcdController::grey() gives
// them) as an image of PNG pixel values.
GreyImage levels_to_image(const std::vector<uint8_t> &levels, unsigned width, unsigned height);

// A picture compared with a reference of the same size, pixel by pixel:
// a pixel differs when its values are more than `tolerance` apart, and
// pixels that are black (below 128) in `mask` are not compared.
struct PictureComparison {
    size_t differing = 0;
    size_t first = 0;  // index of the first differing pixel (row by row)
};
PictureComparison compare_pictures(const GreyImage &seen, const GreyImage &expected,
                                   const GreyImage *mask = nullptr, int tolerance = 0);
// What to look at when they differ: `seen` faded, with every differing
// pixel black.
GreyImage difference_picture(const GreyImage &seen, const GreyImage &expected,
                             const GreyImage *mask = nullptr, int tolerance = 0);

}  // namespace sim
