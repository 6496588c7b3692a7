#include "png.h"

// Not <png.h>: that name is this very header on the include path.
#include <libpng16/png.h>

#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

struct File {
    std::FILE *f;
    ~File()
    {
        if (f) std::fclose(f);
    }
};

// libpng reports errors by a longjmp back into the caller's setjmp; the
// functions below create no object with a destructor after their setjmp, so
// the jump skips no clean-up (the FILE guard is older than the setjmp).
constexpr png_uint_32 kMaxSide = 4096;

void on_png_error(png_structp png, png_const_charp msg)
{
    *static_cast<std::string *>(png_get_error_ptr(png)) = msg;
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void set_error(std::string *error, const std::string &text)
{
    if (error) *error = text;
}

}  // namespace

uint8_t level_to_png(uint8_t level)
{
    constexpr unsigned kStep = 255 / 15;
    return static_cast<uint8_t>(255 - kStep * (level & 0xF));
}

GreyImage levels_to_image(const std::vector<uint8_t> &levels, unsigned width, unsigned height)
{
    GreyImage img{width, height, std::vector<uint8_t>(levels.size())};
    for (size_t i = 0; i < levels.size(); ++i) img.pixels[i] = level_to_png(levels[i]);
    return img;
}

bool write_png(const std::string &path, const GreyImage &img, std::string *error)
{
    if (img.pixels.size() != static_cast<size_t>(img.width) * img.height || img.width == 0) {
        set_error(error, "image size does not match its pixels");
        return false;
    }
    File file{std::fopen(path.c_str(), "wb")};
    if (!file.f) {
        set_error(error, "cannot create " + path);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        set_error(error, "libpng: out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        set_error(error, "libpng could not write " + path);
        return false;
    }
    png_init_io(png, file.f);
    png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (unsigned y = 0; y < img.height; ++y)
        png_write_row(png, img.pixels.data() + static_cast<size_t>(y) * img.width);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool read_png(const std::string &path, GreyImage &img, std::string *error)
{
    File file{std::fopen(path.c_str(), "rb")};
    if (!file.f) {
        set_error(error, "cannot open " + path);
        return false;
    }
    // libpng's own reporting would print on stderr; its complaint goes into
    // the one error message instead, and warnings are dropped.
    std::string why;
    std::vector<png_bytep> rows;  // made before the setjmp (see above)
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &why, on_png_error, on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        set_error(error, "libpng: out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        set_error(error, path + " is not a readable PNG" + (why.empty() ? "" : " (" + why + ")"));
        return false;
    }
    png_init_io(png, file.f);
    // Pictures here are the panel's size; a damaged or hostile header must
    // not make the reader allocate what it claims (up to a terabyte).
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_read_info(png, info);
    png_byte type = png_get_color_type(png, info);
    // Every colour type and depth to 8-bit grey: palettes, low depths and a
    // tRNS chunk expanded (a transparent entry then is an alpha channel,
    // dropped like any other), 16 bits cut to 8, colour to grey. Interlaced
    // pictures are put together from their seven passes by libpng.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    if (type & PNG_COLOR_MASK_COLOR) png_set_rgb_to_gray_fixed(png, 1, -1, -1);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    img.width = png_get_image_width(png, info);
    img.height = png_get_image_height(png, info);
    if (png_get_channels(png, info) != 1 || png_get_bit_depth(png, info) != 8 ||
        png_get_rowbytes(png, info) != img.width) {
        // The conversions above cover every type the format defines.
        char buf[96];
        std::snprintf(buf, sizeof buf, " (colour type %u does not convert to 8-bit grey)", unsigned(type));
        png_destroy_read_struct(&png, &info, nullptr);
        set_error(error, path + " is not a readable PNG" + buf);
        return false;
    }
    img.pixels.assign(static_cast<size_t>(img.width) * img.height, 0);
    rows.resize(img.height);
    for (unsigned y = 0; y < img.height; ++y) rows[y] = img.pixels.data() + static_cast<size_t>(y) * img.width;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

namespace {
bool differs(const GreyImage &seen, const GreyImage &expected, const GreyImage *mask, int tolerance, size_t i)
{
    if (mask && !mask->pixels.empty() && mask->pixels[i] < 128) return false;  // black: not compared
    return std::abs(int(seen.pixels[i]) - int(expected.pixels[i])) > tolerance;
}
}  // namespace

PictureComparison compare_pictures(const GreyImage &seen, const GreyImage &expected, const GreyImage *mask,
                                   int tolerance)
{
    PictureComparison c;
    for (size_t i = 0; i < seen.pixels.size(); ++i) {
        if (!differs(seen, expected, mask, tolerance, i)) continue;
        if (c.differing++ == 0) c.first = i;
    }
    return c;
}

GreyImage difference_picture(const GreyImage &seen, const GreyImage &expected, const GreyImage *mask,
                             int tolerance)
{
    GreyImage d = seen;
    for (size_t i = 0; i < d.pixels.size(); ++i)
        d.pixels[i] = differs(seen, expected, mask, tolerance, i) ? 0 : static_cast<uint8_t>(192 + seen.pixels[i] / 4);
    return d;
}

}  // namespace sim
