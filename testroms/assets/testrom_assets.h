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
constexpr uint32_t font_code_base = 0x4000;   // 8x8 layer: 0x4000 + ASCII (0x20..0x5F)
constexpr uint32_t sprite_code_first = 0x100; // sprite shapes 0x100..0x13F
constexpr uint32_t sprite_code_count = 0x40;
constexpr uint32_t layer16_code_first = 0x2800; // 16x16 layer tiles 0x2800..0x280F
constexpr uint32_t layer32_code_first = 0x400;  // 32x32 layer tiles 0x400..0x407
constexpr uint32_t phrase_count = 4;            // ADPCM phrases 1..4
constexpr uint32_t adpcm_rate = 7575;           // samples per second they are made for

// The sets' CRC-32s are reached by forging the last four bytes of every
// file, so these hold no content: program bytes 0x3FFF8-0x3FFFF (and the
// same at 0x7FFF8, 0xBFFF8, 0xFFFF8) for krv, 0x7FFFC-0x7FFFF (0xFFFFC,
// 0x17FFFC) for krvts/krvqr; the last 16 bytes of each 2 MB graphics bank
// (16x16 tiles 0x3FFF, 0x7FFF, 0xBFFF); Z80 region 0x17FFC-0x17FFF; sample
// bytes 0x1FFFC-0x1FFFF and 0x3FFFC-0x3FFFF.

// Bytes the Z80 finds at 0x8000 with bank 0 and bank 1.
constexpr uint8_t bank0_marker = 0xB0;
constexpr uint8_t bank1_marker = 0xB1;

// Where the programs report (the source headers explain every field).
// 68000 work RAM, big-endian:
constexpr uint32_t ram_magic = 0xFF0000;        // long, magic_value once set up
constexpr uint32_t ram_vblanks = 0xFF0004;      // long, level-2 interrupts taken
constexpr uint32_t ram_main_passes = 0xFF0008;  // long
constexpr uint32_t ram_fault_vector = 0xFF0028; // word, 0 unless an unexpected exception
constexpr uint32_t ram_family_mask = 0xFF0030;  // word, bit k: family k passed
constexpr uint32_t ram_all_ok = 0xFF0032;       // word, all_ok_value when all passed
constexpr uint32_t ram_results = 0xFF0100;      // 16 bytes per family
constexpr uint32_t family_count = 13;
constexpr uint32_t rom_family_checks = 0x100; // program ROM: checks per family, words
constexpr uint32_t magic_value = 0x4B525654;
constexpr uint16_t all_ok_value = 0x600D;
// Z80 RAM, little-endian:
constexpr uint16_t z80_magic = 0xD000;         // byte 0x5A once set up
constexpr uint16_t z80_timer_irqs = 0xD001;    // word
constexpr uint16_t z80_commands = 0xD005;      // word, latch commands taken
constexpr uint16_t z80_phrase_starts = 0xD008; // word

std::vector<uint8_t> make_gfx();
bool make_oki(std::vector<uint8_t> &oki, std::string &error);

// The four regions from the two assembled programs; false with a reason
// when a program does not fit where the sets can hold it.
bool make_regions(const std::vector<uint8_t> &m68k_program, const std::vector<uint8_t> &z80_program,
                  testset::set_regions &regions, std::string &error);

} // namespace krv::testrom
