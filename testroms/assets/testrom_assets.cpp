// Procedural test graphics and sounds: every pixel and sample here is
// computed, nothing is taken from elsewhere.
#include "testroms/assets/testrom_assets.h"

#include "tools/adpcm_encoder/adpcm_encoder.h"
#include "tools/tile_encoder/tile_encoder.h"

#include <cmath>
#include <cstring>

namespace krv::testrom {

namespace {

using tiles::tile_kind;

// 5 x 7 glyphs for digits, letters and a few signs; '#' marks a pixel.
struct glyph {
    char ch;
    // Top row first. make_font reads columns 0 to 4 of every row, so each string needs all five
    // characters, blanks included.
    const char *rows[7];
};

// A character missing here, such as space or '/', still gets its tile from make_font, just without
// any text pixel.
constexpr glyph font[] = {
    {'0', {" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "}},
    {'1', {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'2', {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"}},
    {'3', {"#####", "   # ", "  #  ", "   # ", "    #", "#   #", " ### "}},
    {'4', {"   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "}},
    {'5', {"#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "}},
    {'6', {"  ## ", " #   ", "#    ", "#### ", "#   #", "#   #", " ### "}},
    {'7', {"#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   "}},
    {'8', {" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "}},
    {'9', {" ### ", "#   #", "#   #", " ####", "    #", "   # ", " ##  "}},
    {'A', {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'B', {"#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "}},
    {'C', {" ### ", "#   #", "#    ", "#    ", "#    ", "#   #", " ### "}},
    {'D', {"###  ", "#  # ", "#   #", "#   #", "#   #", "#  # ", "###  "}},
    {'E', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"}},
    {'F', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "}},
    {'G', {" ### ", "#   #", "#    ", "# ###", "#   #", "#   #", " ####"}},
    {'H', {"#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'I', {" ### ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'J', {"  ###", "   # ", "   # ", "   # ", "   # ", "#  # ", " ##  "}},
    {'K', {"#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"}},
    {'L', {"#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"}},
    {'M', {"#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"}},
    {'N', {"#   #", "#   #", "##  #", "# # #", "#  ##", "#   #", "#   #"}},
    {'O', {" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'P', {"#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "}},
    {'Q', {" ### ", "#   #", "#   #", "#   #", "# # #", "#  # ", " ## #"}},
    {'R', {"#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"}},
    {'S', {" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "}},
    {'T', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'U', {"#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'V', {"#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  "}},
    {'W', {"#   #", "#   #", "#   #", "# # #", "# # #", "# # #", " # # "}},
    {'X', {"#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"}},
    {'Y', {"#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'Z', {"#####", "    #", "   # ", "  #  ", " #   ", "#    ", "#####"}},
    {'!', {"  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "     ", "  #  "}},
    {':', {"     ", "  #  ", "  #  ", "     ", "  #  ", "  #  ", "     "}},
    {'-', {"     ", "     ", "     ", "#####", "     ", "     ", "     "}},
    {'.', {"     ", "     ", "     ", "     ", "     ", " ##  ", " ##  "}},
};

constexpr uint8_t transparent = 15;
constexpr uint8_t text_pen = 14;

// Encodes one tile into the region in place. The index is signed and a negative one draws nothing;
// the check has to come before the cast, which would turn -1 into 4294967295.
void put(std::vector<uint8_t> &gfx, tile_kind kind, int32_t index, const uint8_t *pens) {
    if (index >= 0) tiles::encode_tile(kind, gfx.data(), gfx.size(), uint32_t(index), pens);
}

// Every character 0x20..0x5F gets a tile; both halves hold the glyph so it
// shows in even and odd columns alike.
void make_font(std::vector<uint8_t> &gfx) {
    for (uint32_t ch = 0x20; ch < 0x60; ++ch) {
        uint8_t pens[64];
        std::memset(pens, transparent, sizeof pens);
        for (const glyph &g : font) {
            if (uint32_t(uint8_t(g.ch)) != ch) continue;
            // The glyph sits one pixel in from the top and the left: it fills rows 1 to 7 and
            // columns 1 to 5, so neighbouring letters do not touch. The top left pixel of 'E' goes
            // to pens[9].
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 5; ++x)
                    if (g.rows[y][x] == '#') pens[(y + 1) * 8 + x + 1] = text_pen;
        }
        const int32_t index = tiles::layer8_tile(font_code_base + ch);
        put(gfx, tile_kind::half8_left, index, pens);
        put(gfx, tile_kind::half8_right, index, pens);
    }
}

// Sprite shapes: eight outlines in eight pen ramps, pen 15 outside.
void make_sprites(std::vector<uint8_t> &gfx) {
    for (uint32_t t = 0; t < sprite_code_count; ++t) {
        uint8_t pens[256];
        // The low three bits pick the shape and the next three the ramp. Since sprite_code_first
        // is a multiple of 8, this holds for the codes as well: 0x11B has t = 0x1B, so shape 3
        // (cross) and ramp 3.
        const uint32_t shape = t & 7, ramp = t >> 3;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                // Doubling puts the centre between pixels 7 and 8 without fractions: x = 0, 7, 8,
                // 15 give dx = -15, -1, 1, 15. The limits below are therefore in half pixels.
                const int dx = 2 * x - 15, dy = 2 * y - 15; // centred, odd steps
                const int r2 = dx * dx + dy * dy;
                const int ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
                bool in = false;
                switch (shape) {
                case 0: in = r2 <= 225; break;                       // disc
                case 1: in = r2 <= 225 && r2 >= 100; break;          // ring
                case 2: in = ax + ay <= 15; break;                   // diamond
                case 3: in = ax <= 5 || ay <= 5; break;              // cross
                case 4: in = ax >= 11 || ay >= 11; break;            // frame
                case 5: in = ((x >> 2) ^ (y >> 2)) & 1; break;       // checks
                case 6: in = y >= 2 && ax <= y - 1; break;           // triangle
                // ax is always odd, so row 2 has just the two middle pixels and row 15, with ax up
                // to 13, has fourteen.
                default: in = ax <= 3 || ay <= 3 || ax == ay; break; // star
                }
                const int level = (r2 * 13) / 450; // 0..13 from the centre out
                // The modulo keeps the ramp inside pens 1 to 14, so a shape never contains pen 15:
                // level 6 with ramp 7 gives pen 14, and level 7 with ramp 7 starts again at 1.
                pens[y * 16 + x] = in ? uint8_t(1 + (level + ramp) % 14) : transparent;
            }
        }
        put(gfx, tile_kind::tile16, tiles::sprite_tile(sprite_code_first + t), pens);
    }
}

// 32x32 backgrounds: opaque stripes, checks, bricks and gradients.
void make_layer32(std::vector<uint8_t> &gfx) {
    // Each case keeps its pens at 13 or below, so pen 15 never turns up and the tiles have no
    // holes.
    for (uint32_t t = 0; t < 8; ++t) {
        uint8_t pens[1024];
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                uint8_t p = 0;
                switch (t) {
                case 0: p = uint8_t((x / 4) % 8); break;
                case 1: p = uint8_t((y / 4) % 8 + 4); break;
                case 2: p = uint8_t(((x / 8) ^ (y / 8)) & 1 ? 2 : 9); break;
                // Mortar runs along every eighth row. The upright joints are 16 pixels apart and
                // move by 8 in every second course: x = 0 and 16 for y below 8, x = 8 and 24 for y
                // from 8 to 15.
                case 3: p = uint8_t((y % 8 == 0 || (x + (y / 8 % 2) * 8) % 16 == 0) ? 1 : 6); break;
                case 4: p = uint8_t((x + y) / 5 % 14); break;
                case 5: p = uint8_t(x / 3 % 14); break;
                case 6: p = uint8_t((x * x + y * y) / 80 % 14); break;
                default: p = uint8_t((x ^ y) & 7) + 3; break;
                }
                pens[y * 32 + x] = p;
            }
        }
        put(gfx, tile_kind::tile32, tiles::layer32_tile(layer32_code_first + t), pens);
    }
}

// 16x16 overlays: frames and blobs with pen-15 holes; pen 1 is the pen the
// program makes high priority in group 1.
void make_layer16(std::vector<uint8_t> &gfx) {
    for (uint32_t t = 0; t < 16; ++t) {
        uint8_t pens[256];
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const bool edge = x == 0 || y == 0 || x == 15 || y == 15;
                uint8_t p = transparent;
                // Four tiles to a pattern: frames in pens 2 to 5, round blobs in pen 1, diagonals
                // in pens 8 to 11 that shift with t, and a strip of pens 1 to 3 in the bottom four
                // rows.
                if (t < 4)
                    p = edge ? uint8_t(2 + t) : transparent;
                else if (t < 8)
                    p = (x - 8) * (x - 8) + (y - 8) * (y - 8) < 20 ? 1 : transparent;
                else if (t < 12)
                    p = (x + y + int(t)) % 6 == 0 ? uint8_t(t) : transparent;
                else
                    p = y > 11 ? uint8_t(1 + x % 3) : transparent;
                pens[y * 16 + x] = p;
            }
        }
        put(gfx, tile_kind::tile16, tiles::layer16_tile(layer16_code_first + t), pens);
    }
}

constexpr double pi = 3.14159265358979323846;

// Computes one phrase as 16-bit samples at adpcm_rate. phrase must be 1 to 4, since it indexes the
// four lengths from 1; phrase 1 gives 0.25 * 7575 = 1893.75, cut to 1893 samples.
std::vector<int16_t> synth(uint32_t phrase) {
    const double rate = adpcm_rate;
    std::vector<int16_t> out;
    uint32_t noise = 0x12345678;
    const double seconds[] = {0.25, 0.18, 0.30, 0.50};
    const size_t n = size_t(seconds[phrase - 1] * rate);
    // The phase is summed sample by sample because the pitch moves. Using sin(2 pi f t) with the
    // chirp's f = 400 + 4000 t would make the heard pitch rise twice as fast as f does.
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        double v = 0.0;
        switch (phrase) {
        case 1: { // kick: falling sine
            const double f = 45.0 + 75.0 * std::exp(-t * 30.0);
            phase += 2.0 * pi * f / rate;
            v = std::sin(phase) * std::exp(-t * 12.0);
            break;
        }
        case 2: { // snare: noise over a short tone
            // The unsigned product wraps at 32 bits, as this kind of generator needs. Only the top
            // 16 bits are used, because the low bits of such a sequence repeat quickly; read as
            // signed and divided by 32768 they give -1 up to just under 1.
            noise = noise * 1664525u + 1013904223u;
            const double r = double(int32_t(noise) >> 16) / 32768.0;
            v = (0.7 * r + 0.3 * std::sin(2.0 * pi * 180.0 * t)) * std::exp(-t * 20.0);
            break;
        }
        case 3: { // chirp: rising sweep
            // Reaches 1600 Hz at 0.3 s, still below half the sample rate. The second sine in v is
            // one half wave over the whole length, so the phrase starts and ends near silence.
            const double f = 400.0 + 4000.0 * t;
            phase += 2.0 * pi * f / rate;
            v = std::sin(phase) * std::sin(pi * t / seconds[2]);
            break;
        }
        default: { // tone with vibrato
            const double f = 440.0 * (1.0 + 0.01 * std::sin(2.0 * pi * 6.0 * t));
            phase += 2.0 * pi * f / rate;
            v = std::sin(phase) * std::exp(-t * 3.0);
            break;
        }
        }
        // v stays within -1 to 1 in each case, so the samples stay within 1500 either way and the
        // cast cannot overflow.
        out.push_back(int16_t(std::lround(v * 1500.0)));
    }
    return out;
}

} // namespace

std::vector<uint8_t> make_gfx() {
    std::vector<uint8_t> gfx(tiles::gfx_region_bytes, 0);
    make_font(gfx);
    make_sprites(gfx);
    make_layer32(gfx);
    make_layer16(gfx);
    return gfx;
}

bool make_oki(std::vector<uint8_t> &oki, std::string &error) {
    std::vector<std::vector<uint8_t>> phrases;
    for (uint32_t p = 1; p <= phrase_count; ++p) {
        const std::vector<int16_t> pcm = synth(p);
        phrases.push_back(adpcm::encode(pcm.data(), pcm.size()));
    }
    return adpcm::build_rom(phrases, 1, rom_oki_bytes, oki, error);
}

bool make_regions(const std::vector<uint8_t> &m68k_program, const std::vector<uint8_t> &z80_program,
                  testset::set_regions &regions, std::string &error) {
    // The first program files end in four forged bytes: keep clear of the
    // last 8 bytes of the first 256 KB.
    if (m68k_program.size() < 8 || m68k_program.size() > 0x40000 - 8) {
        error = "the 68000 program must be 8 bytes to 256 KB - 8";
        return false;
    }
    if (z80_program.empty() || z80_program.size() > 0x8000) {
        error = "the Z80 program must fit in its fixed 32 KB";
        return false;
    }
    // Built in a local and moved out at the end, so a failure leaves the caller's regions as they
    // were.
    testset::set_regions r;
    r.maincpu.assign(rom_maincpu_bytes, 0);
    std::copy(m68k_program.begin(), m68k_program.end(), r.maincpu.begin());
    r.audiocpu.assign(rom_audiocpu_bytes, 0);
    std::copy(z80_program.begin(), z80_program.end(), r.audiocpu.begin());
    // The banks start 16 KB apart in the region, and the Z80 sees the start of either at 0x8000,
    // so reading that address tells which one is in. The program is at most 0x8000 bytes and
    // cannot reach the markers.
    r.audiocpu[0x10000] = bank0_marker;
    r.audiocpu[0x14000] = bank1_marker;
    r.gfx = make_gfx();
    if (!make_oki(r.oki, error)) return false;
    regions = std::move(r);
    return true;
}

} // namespace krv::testrom
