// The graphics, samples and region images of our own test ROM sets: tiles
// drawn by code (a small font, sprite shapes, layer patterns), four ADPCM
// phrases, and the two programs placed where the loader puts them.
#pragma once

#include "tools/testset_builder/testset_builder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace krv::testrom {

// Codes the 68000 program writes, and what they show.
constexpr uint32_t font_code_base = 0x4000;    // 8x8 layer: 0x4000 + ASCII (0x20..0x5F)
constexpr uint32_t sprite_code_first = 0x100;  // sprite shapes 0x100..0x13F
constexpr uint32_t sprite_code_count = 0x40;
constexpr uint32_t layer16_code_first = 0x2800; // 16x16 layer tiles 0x2800..0x280F
constexpr uint32_t layer32_code_first = 0x400;  // 32x32 layer tiles 0x400..0x407
constexpr uint32_t phrase_count = 4;            // ADPCM phrases 1..4
constexpr uint32_t adpcm_rate = 7575;           // samples per second they are made for

// Bytes the Z80 finds at 0x8000 with bank 0 and bank 1.
constexpr uint8_t bank0_marker = 0xB0;
constexpr uint8_t bank1_marker = 0xB1;

std::vector<uint8_t> make_gfx();
bool make_oki(std::vector<uint8_t> &oki, std::string &error);

// The four regions from the two assembled programs; false with a reason
// when a program does not fit where the sets can hold it.
bool make_regions(const std::vector<uint8_t> &m68k_program, const std::vector<uint8_t> &z80_program,
                  testset::set_regions &regions, std::string &error);

} // namespace krv::testrom
