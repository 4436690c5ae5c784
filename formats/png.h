// PNG pictures: 8-bit RGB written through libpng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace formats {

// The PNG file of a width x height picture of RGB bytes, rows top to bottom.
// False (why gets the reason) for an empty picture or when libpng fails.
bool png_image(const uint8_t *rgb, int width, int height, std::vector<uint8_t> &file, std::string *why = nullptr);
// Writes that file through plat::write_file, with its rules for the path.
bool write_png(const std::string &path, const uint8_t *rgb, int width, int height, std::string *why = nullptr);

} // namespace formats
