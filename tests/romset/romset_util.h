// Test helpers for ROM sets: temporary folders, sets written as folders or
// as zip archives on the fly, a synthetic three-version catalog, and a zip
// built by hand whose directory can declare any member size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/rom_set.h"

namespace romtest {

struct temp_folder {
    std::string path;
    temp_folder();
    ~temp_folder();
    std::string at(const std::string &name) const { return path + "/" + name; }
};

struct set_file {
    std::string name; // as stored: may hold '/' or '\\' inside a zip
    std::vector<uint8_t> bytes;
};

// Bytes that depend only on the seed text.
std::vector<uint8_t> pattern(const std::string &seed, size_t size);
uint32_t crc_of(const std::vector<uint8_t> &bytes);

void write_folder(const std::string &folder, const std::vector<set_file> &files);
void write_zip(const std::string &zip_path, const std::vector<set_file> &files);
void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes);
std::vector<uint8_t> read_bytes(const std::string &path);

// Three small versions shaped like the real ones: "sa" (byte-pair program,
// its ADPCM file holding the bytes of "sb"'s under its own name), and "sb"
// and "sc" (swapped-word program) sharing every file but their program.
const krv::rom_catalog &synthetic_catalog();
// The bytes a correct file of a synthetic row holds.
std::vector<uint8_t> synthetic_bytes(const krv::rom_def &row);
// Every file of a catalog version, correct and under its table name.
std::vector<set_file> full_set(const krv::rom_catalog &cat, int version);

// A one-member stored zip whose central directory declares declared_size as
// the uncompressed size (through the zip64 field when it needs 64 bits).
std::vector<uint8_t> zip_declaring(const std::string &name, const std::vector<uint8_t> &data, uint64_t declared_size);

} // namespace romtest
