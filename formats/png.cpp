// PNG pictures through libpng: no row filter and zlib level 6, as fast to
// write as a screenshot wants, the whole picture in one IDAT chunk.
#include "formats/png.h"

#include <algorithm>
#include <new>
#include <png.h>

#include "platform/files.h"

namespace formats {

namespace {

struct png_out {
    std::vector<uint8_t> *file;
    bool out_of_memory = false;
};

void put_bytes(png_structp png, png_bytep data, size_t size) {
    png_out *out = static_cast<png_out *>(png_get_io_ptr(png));
    try {
        out->file->insert(out->file->end(), data, data + size);
    } catch (const std::bad_alloc &) {
        out->out_of_memory = true;
    }
    if (out->out_of_memory) png_error(png, "out of memory");
}

void flush_bytes(png_structp) {}

[[noreturn]] void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void on_warning(png_structp, png_const_charp) {}

// libpng reports an error by a long jump back to the setjmp here, so this
// function holds nothing that needs destroying.
bool encode(png_structp png, png_infop info, png_bytepp rows, int width, int height, size_t packed_bound) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 6);
    png_set_compression_buffer_size(png, packed_bound);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

bool fail_with(std::string *why, const char *reason) {
    if (why) *why = reason;
    return false;
}

} // namespace

bool png_image(const uint8_t *rgb, int width, int height, std::vector<uint8_t> &file, std::string *why) {
    file.clear();
    if (width <= 0 || height <= 0) return fail_with(why, "no picture");
    const size_t row = size_t(width) * 3;
    std::vector<png_bytep> rows;
    try {
        rows.resize(size_t(height));
    } catch (const std::bad_alloc &) {
        return fail_with(why, "out of memory");
    }
    for (size_t y = 0; y < rows.size(); ++y) rows[y] = const_cast<png_bytep>(rgb + y * row);
    // Room for the whole compressed picture, so that it makes one chunk.
    const size_t raw = (row + 1) * size_t(height);
    const size_t packed_bound = std::min(raw + raw / 1000 + 64, size_t(1) << 30);

    png_out out{&file};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    if (info) {
        png_set_write_fn(png, &out, put_bytes, flush_bytes);
        ok = encode(png, info, rows.data(), width, height, packed_bound);
    }
    png_destroy_write_struct(&png, info ? &info : nullptr);
    if (!ok) {
        file.clear();
        return fail_with(why, !png || !info || out.out_of_memory ? "out of memory" : "compression failed");
    }
    return true;
}

bool write_png(const std::string &path, const uint8_t *rgb, int width, int height, std::string *why) {
    std::vector<uint8_t> file;
    return png_image(rgb, width, height, file, why) && plat::write_file(path, file.data(), file.size(), why);
}

} // namespace formats
