// The adapter: version descriptors and their tables, the operations the
// frontend calls on the one board, the gadget readers and the about text.
#include "board/adapter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board/versions.h"

namespace krv {

// Connects a single emulated board to the frontend through function tables, one descriptor per
// version, all sharing this pointer. A load creates the board, attaches its ROMs and resets it,
// and only then raises the ready flag that the input, DIP, reset and gadget functions test. From
// then on the frontend sets inputs, runs a frame, and takes audio and picture converted from the
// board's own buffers. DIP bytes are kept outside the board so that a reset can put them back. The
// gadgets read BCD values straight from work RAM at addresses chosen by the loaded version.
board *g_board = nullptr;
bool g_board_ready = false;
// Set only by a successful load and left alone by unload, so it means something only while
// g_board_ready is true.
int g_board_version = 0;
// One byte per DIP bank, remembered even while no board exists. The bytes reach the board through
// adapter_set_dips or adapter_reset, not through a load.
uint8_t g_dip_memory[3] = {};
fe_adapter g_adapters[3];

// Matches either the id or the set name exactly, case included, and returns the first hit in table
// order. Null or unknown text gives null.
const version_info *version_by_name(const char *text) {
    if (!text) return nullptr;
    for (const version_info &v : version_table)
        if (std::strcmp(text, v.id) == 0 || std::strcmp(text, v.set_name) == 0) return &v;
    return nullptr;
}

// The single-bit masks form the word that adapter_set_inputs receives. That function hard-codes
// the direction pairs at bits 0, 2, 11 and 13 and the coins at bits 22 and 23, so moving a bit
// here means changing it there too. The length 26 is repeated as input_count in the descriptors.
const fe_input_def adapter_inputs[26] = {
    {"p1_up", "P1 Up", 1, 1u << 0, 82, -1, 11, 0},
    {"p1_down", "P1 Down", 1, 1u << 1, 81, -1, 12, 0},
    {"p1_left", "P1 Left", 1, 1u << 2, 80, -1, 13, 0},
    {"p1_right", "P1 Right", 1, 1u << 3, 79, -1, 14, 0},
    {"p1_lp", "P1 Light Punch (Jab)", 1, 1u << 4, 4, -1, 2, 0},
    {"p1_mp", "P1 Medium Punch (Strong)", 1, 1u << 5, 22, -1, 3, 0},
    {"p1_hp", "P1 Heavy Punch (Fierce)", 1, 1u << 6, 7, -1, 10, 0},
    {"p1_lk", "P1 Light Kick (Short)", 1, 1u << 7, 29, -1, 0, 0},
    {"p1_mk", "P1 Medium Kick (Forward)", 1, 1u << 8, 27, -1, 1, 0},
    {"p1_hk", "P1 Heavy Kick (Roundhouse)", 1, 1u << 9, 6, -1, 111, 0},
    {"p1_start", "P1 Start", 1, 1u << 10, 40, 30, 6, 0},
    {"p2_up", "P2 Up", 2, 1u << 11, 12, -1, 11, 0},
    {"p2_down", "P2 Down", 2, 1u << 12, 14, -1, 12, 0},
    {"p2_left", "P2 Left", 2, 1u << 13, 13, -1, 13, 0},
    {"p2_right", "P2 Right", 2, 1u << 14, 15, -1, 14, 0},
    {"p2_lp", "P2 Light Punch (Jab)", 2, 1u << 15, 21, -1, 2, 0},
    {"p2_mp", "P2 Medium Punch (Strong)", 2, 1u << 16, 23, -1, 3, 0},
    {"p2_hp", "P2 Heavy Punch (Fierce)", 2, 1u << 17, 28, -1, 10, 0},
    {"p2_lk", "P2 Light Kick (Short)", 2, 1u << 18, 9, -1, 0, 0},
    {"p2_mk", "P2 Medium Kick (Forward)", 2, 1u << 19, 10, -1, 1, 0},
    {"p2_hk", "P2 Heavy Kick (Roundhouse)", 2, 1u << 20, 11, -1, 111, 0},
    {"p2_start", "P2 Start", 2, 1u << 21, 31, -1, 6, 0},
    {"coin1", "Coin 1", 1, 1u << 22, 34, -1, 4, 5},
    {"coin2", "Coin 2", 2, 1u << 23, 35, -1, 4, 5},
    {"service1", "Service Coin", 0, 1u << 24, 38, -1, -1, 5},
    {"test", "Service Mode (Test)", 0, 1u << 25, 59, -1, -1, 0},
};

// Expands to two initialisers, the choice count and the choice list. The shift moves the three-bit
// codes to their place in the bank: with shift 3, "1 Coin/1 Credit" is 0x7 << 3 = 0x38, which is
// the Coin B default.
#define KRV_COINS(shift)                                                                                               \
    8, {                                                                                                               \
        {"4 Coins/1 Credit", 0x0 << shift}, {"3 Coins/1 Credit", 0x1 << shift}, {"2 Coins/1 Credit", 0x2 << shift},    \
            {"1 Coin/1 Credit", 0x7 << shift}, {"1 Coin/2 Credits", 0x6 << shift}, {"1 Coin/3 Credits", 0x5 << shift}, \
            {"1 Coin/4 Credits", 0x4 << shift}, {                                                                      \
            "1 Coin/6 Credits", 0x3 << shift                                                                           \
        }                                                                                                              \
    }
// The switches are active low: a set bit means Off and a clear bit means On. Demo Sounds, with
// default 0x00, therefore starts On.
#define KRV_OFF_ON(bit)                                                                                                \
    2, {                                                                                                               \
        {"Off", bit}, { "On", 0x00 }                                                                                   \
    }

// clang-format off
const fe_dip_def adapter_dips[10] = {
    {"coin_a", "Coin A", 0, 0x07, 0x07, KRV_COINS(0)},
    {"coin_b", "Coin B", 0, 0x38, 0x38, KRV_COINS(3)},
    {"two_coins", "2 Coins to Start, 1 to Continue", 0, 0x40, 0x40, KRV_OFF_ON(0x40)},
    {"difficulty", "Difficulty", 1, 0x07, 0x04, 8,
     {{"0 (Easiest)", 0x7}, {"1", 0x6}, {"2", 0x5}, {"3 (Normal)", 0x4}, {"4", 0x3}, {"5", 0x2}, {"6", 0x1},
      {"7 (Hardest)", 0x0}}},
    {"free_play", "Free Play", 2, 0x04, 0x04, KRV_OFF_ON(0x04)},
    {"freeze", "Freeze", 2, 0x08, 0x08, KRV_OFF_ON(0x08)},
    {"flip", "Flip Screen", 2, 0x10, 0x10, KRV_OFF_ON(0x10)},
    {"demo_sounds", "Demo Sounds", 2, 0x20, 0x00, KRV_OFF_ON(0x20)},
    {"continue", "Allow Continue", 2, 0x40, 0x00, 2, {{"No", 0x40}, {"Yes", 0x00}}},
    {"game_mode", "Game Mode", 2, 0x80, 0x80, 2, {{"Game", 0x80}, {"Test", 0x00}}},
};
// clang-format on

#undef KRV_COINS
#undef KRV_OFF_ON

const fe_gadget_def adapter_gadgets[4] = {
    {"version", "Current Version", &gadget_version},
    {"timer", "Round Timer", &gadget_timer},
    {"score_p1", "Score (Player 1)", &gadget_score_p1},
    {"score_p2", "Score (Player 2)", &gadget_score_p2},
};

const char adapter_about[] =
    "Korvath (Drovell, MZT-1 board: MC68000, Z80, YM2151, OKI MSM6295)\n"
    "Native build 0.1.0; the board model (scheduler, cycle-exact 68000, Z80, YM2151, OKI6295, MZT-A/MZT-B video) "
    "is this project's own work.\n"
    "You must supply your own ROM sets; no game data is distributed with this program.\n"
    "It links SDL2, zlib, libzip and libpng and is built with nlohmann-json, each under its own licence "
    "(FreeType only renders the font atlas at build time); sound by our own YM2151 engine.\n"
    "The frontend's font is the Inter typeface under the SIL Open Font License 1.1; the project's own code is "
    "under GPL-2.0.\n"
    "The licence texts are in the folder LICENSES beside the program: GPL-2.0.txt, OFL-1.1-Inter.txt, SDL2.txt, "
    "zlib.txt, libzip.txt, libpng.txt, nlohmann-json.txt, FreeType.txt.";

namespace {

// The destroyed-at-exit net for a board still held when the process ends.
void adapter_board_atexit() { adapter_destroy_board(); }

// Its constructor runs during static initialisation and registers the exit handler, so no caller
// has to. After a normal unload the handler finds a null pointer and deletes nothing.
struct adapter_static_init {
    adapter_static_init() { std::atexit(&adapter_board_atexit); }
};
const adapter_static_init static_init;

// Work-RAM addresses of the gadgets' values, per version: timer, P1 score, P2 score.
constexpr uint32_t gadget_ram_addresses[3][3] = {
    {0xFF8ACE, 0xFF8660, 0xFF8960},
    {0xFF8ABE, 0xFF8658, 0xFF8958},
    {0xFF8ABE, 0xFF8658, 0xFF8958},
};

// Work RAM is held as 16-bit words with the even address in the high byte, as on the 68000. For
// 0xFF8ACE the offset 0x8ACE gives word 0x4567, and the even address takes its upper half. The
// board must exist; the gadget readers check that first.
uint8_t work_ram_byte(uint32_t address) {
    const uint16_t w = g_board->work_ram[(address & 0xFFFF) >> 1];
    return uint8_t((address & 1) ? w : w >> 8);
}

// Both nibbles must be decimal digits: 0x59 passes, 0x5A does not.
bool bcd_ok(uint8_t v) { return (v >> 4) <= 9 && (v & 15) <= 9; }

// The digits of `count` BCD bytes from `address` with leading zeros dropped
// (one digit always stays); false when a byte is not BCD.
bool bcd_text(uint32_t address, int count, const char *prefix, char *out, size_t cap) {
    // Room for eight digits and the terminator, so count may be at most 4.
    char digits[9];
    for (int i = 0; i < count; ++i) {
        const uint8_t v = work_ram_byte(address + uint32_t(i));
        // Leaves before anything is written to out, so the caller's buffer keeps its old content
        // on failure.
        if (!bcd_ok(v)) return false;
        digits[2 * i] = char('0' + (v >> 4));
        digits[2 * i + 1] = char('0' + (v & 15));
    }
    digits[2 * count] = 0;
    // The test of p[1] stops the skip at the last digit: "00012300" becomes "12300" and "00000000"
    // becomes "0".
    const char *p = digits;
    while (p[0] == '0' && p[1]) ++p;
    std::snprintf(out, cap, "%s%s", prefix, p);
    return true;
}

// A null or zero-length buffer is skipped, and longer text is cut to fit with its terminator.
void write_text(char *err, size_t errlen, const char *text) {
    if (err && errlen) std::snprintf(err, errlen, "%s", text);
}

// Works without a board and leaves g_board alone. A null path is passed on as an empty one, and
// err is written only on failure.
bool verify(int version, const char *path, char *err, size_t errlen) {
    std::string message;
    const bool ok = check_rom_set(version, path ? path : "", message);
    if (!ok) write_text(err, errlen, message.c_str());
    return ok;
}

} // namespace

// The global is cleared before the delete, so it never points at a board being destroyed, and a
// second call does nothing. The ready flag is left to the callers.
void adapter_destroy_board() {
    board *b = g_board;
    g_board = nullptr;
    delete b;
}

// The frontend's function pointers carry no version argument, so each version has its own wrapper
// with a fixed index.
bool adapter_verify_rom_set_orvane(const char *path, char *err, size_t errlen) { return verify(0, path, err, errlen); }
bool adapter_verify_rom_set_tessaly(const char *path, char *err, size_t errlen) { return verify(1, path, err, errlen); }
bool adapter_verify_rom_set_quorrin(const char *path, char *err, size_t errlen) { return verify(2, path, err, errlen); }
bool adapter_load_and_start_orvane(const char *path, char *err, size_t errlen) {
    return adapter_load_and_start(0, path, err, errlen);
}
bool adapter_load_and_start_tessaly(const char *path, char *err, size_t errlen) {
    return adapter_load_and_start(1, path, err, errlen);
}
bool adapter_load_and_start_quorrin(const char *path, char *err, size_t errlen) {
    return adapter_load_and_start(2, path, err, errlen);
}

// The old board goes first, so a failed load leaves no board at all rather than the previous one.
bool adapter_load_and_start(int version, const char *path, char *err, size_t errlen) {
    adapter_destroy_board();
    g_board_ready = false;
    g_board = new board;
    std::string message;
    if (!g_board->attach_roms(version, path ? path : "", message)) {
        write_text(err, errlen, message.c_str());
        adapter_destroy_board();
        return false;
    }
    g_board->reset();
    g_board_version = version;
    // Raised last, once the ROMs are attached, the reset is done and the version index matches the
    // board.
    g_board_ready = true;
    return true;
}

void adapter_unload() {
    adapter_destroy_board();
    g_board_ready = false;
}

void adapter_reset() {
    if (!g_board_ready) return;
    g_board->reset();
    // Written after the reset, so the remembered switches hold whatever the reset does to the
    // board's own bytes.
    g_board->dip_a = g_dip_memory[0];
    g_board->dip_b = g_dip_memory[1];
    g_board->dip_c = g_dip_memory[2];
}

void adapter_set_dips(const uint16_t *words) {
    if (!words) return;
    // Stored before the ready test, so switches set without a board are kept for a later reset.
    // Only the low byte of each word counts.
    for (int i = 0; i < 3; ++i) g_dip_memory[i] = uint8_t(words[i]);
    if (!g_board_ready) return;
    g_board->dip_a = g_dip_memory[0];
    g_board->dip_b = g_dip_memory[1];
    g_board->dip_c = g_dip_memory[2];
}

void adapter_set_inputs(uint32_t bits) {
    if (!g_board_ready) return;
    // Opposite directions pressed together cancel, each pair judged on the word as given.
    static constexpr uint32_t opposite_pairs[4] = {0x3u << 0, 0x3u << 2, 0x3u << 11, 0x3u << 13};
    uint32_t v = bits;
    // Up, down and left together are 0x7; the first pair matches and is removed, leaving 0x4.
    for (uint32_t pair : opposite_pairs)
        if ((bits & pair) == pair) v &= ~pair;
    // A locked-out coin slot loses its bit here, so the board sees no coin from it. The lockout is
    // read only when inputs are set.
    if (g_board->coin_lockout1) v &= ~(1u << 22);
    if (g_board->coin_lockout2) v &= ~(1u << 23);
    g_board->inputs = v;
}

// Full scale 1.0 becomes 32768 and is clamped to 32767, while -1.0 gives exactly -32768. NaN fails
// both range tests, so it needs its own check before the integer cast, which would be undefined
// for it.
int16_t adapter_sample_to_i16(float s) {
    const float v = s * 32768.0f;
    if (v > 32767.0f) return 32767;
    if (v < -32768.0f) return -32768;
    if (v != v) return 0; // a NaN sample is silence
    return int16_t(v);
}

// Writes each mono sample to both channels, so the output needs room for two values per frame,
// 4096 at most. Samples past 2048 are not converted, and a null output still returns the count.
int adapter_convert_audio(const float *samples, size_t count, int16_t *stereo_out) {
    const size_t n = count < 2048 ? count : 2048;
    if (stereo_out)
        for (size_t i = 0; i < n; ++i) stereo_out[2 * i] = stereo_out[2 * i + 1] = adapter_sample_to_i16(samples[i]);
    return int(n);
}

// Returns 0 on success and 1 when the frame fails; the audio produced is handed over in both
// cases. Without a board it reports zero frames and success.
int adapter_run_frame(int16_t *stereo_out, int *frames_out, char *err, size_t errlen) {
    if (!g_board) {
        if (frames_out) *frames_out = 0;
        return 0;
    }
    const bool ok = g_board->run_frame();
    const int n = adapter_convert_audio(g_board->audio_out.data(), g_board->audio_out.size(), stereo_out);
    if (frames_out) *frames_out = n;
    if (!ok) {
        write_text(err, errlen, "The board reached no vertical blank within two frame periods.");
        return 1;
    }
    return 0;
}

void adapter_video_frame_32(uint32_t *out) {
    if (!out) return;
    const pen_bitmap *f = g_board ? &g_board->video.frame : nullptr;
    // The visible window starts at column 64 and row 16, so the bitmap must reach 64 + 384 = 448
    // by 16 + 224 = 240. Anything smaller gives a black picture.
    if (!f || !f->pixels || f->width < 448 || f->height < 240) {
        std::memset(out, 0, 384 * 224 * sizeof(uint32_t));
        return;
    }
    const uint32_t *palette = g_board->video.palette;
    for (int y = 16; y < 240; ++y) {
        const uint16_t *row = f->row(y) + 64;
        uint32_t *o = out + (y - 16) * 384;
        // The modulo keeps the palette index below 3072, and the mask clears the top byte of the
        // colour.
        for (int x = 0; x < 384; ++x) o[x] = palette[row[x] % 3072] & 0xFFFFFF;
    }
}

// The block comes from malloc and belongs to the caller, who must release it with free. On a null
// return len_out is left unchanged.
void *adapter_save_state(size_t *len_out) {
    if (!g_board) return nullptr;
    std::vector<uint8_t> bytes;
    g_board->save_state(bytes);
    void *block = std::malloc(bytes.size());
    if (!block) return nullptr;
    std::memcpy(block, bytes.data(), bytes.size());
    if (len_out) *len_out = bytes.size();
    return block;
}

namespace {

const char state_damaged_text[] = "The state file is damaged or does not match this version.";

// A board state header, whichever board, ROM set or build it names.
bool board_state_header(const uint8_t *data, size_t len) {
    // Stays 0 for data under 8 bytes. The copy avoids an unaligned read of the field at offset 4.
    uint32_t format = 0;
    if (len >= 8) std::memcpy(&format, data + 4, 4);
    return len >= 20 && std::memcmp(data, "KRVS", 4) == 0 && format == board_state_format;
}

} // namespace

bool adapter_state_compatible(const void *data, size_t len, char *err, size_t errlen) {
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    // Tried on the board itself, which is put back exactly as it was (with the audio its mix
    // still holds), so that a state called compatible never fails its load.
    if (g_board_ready && g_board->state_loads(bytes, len)) return true;
    // Picks the message: a bad header, or a state that matches this board yet does not load,
    // counts as damaged. A sound header that does not match, or having no ready board, gives the
    // other text.
    if (g_board_ready && (!board_state_header(bytes, len) || g_board->state_compatible(bytes, len)))
        write_text(err, errlen, state_damaged_text);
    else
        write_text(err, errlen, "This state belongs to another version, ROM revision or build of the runtime.");
    return false;
}

bool adapter_load_state(const void *data, size_t len, char *err, size_t errlen) {
    if (g_board && g_board->load_state(static_cast<const uint8_t *>(data), len)) {
        // The state holds no picture: the frame grab must show the loaded moment.
        if (g_board->render_enabled) g_board->video.redraw_frame();
        return true;
    }
    // Also reached when there is no board.
    write_text(err, errlen, state_damaged_text);
    return false;
}

uint32_t adapter_rom_fingerprint() { return g_board_ready ? g_board->roms.fingerprint : 0; }

bool gadget_version(char *out, size_t cap) {
    if (!g_board_ready) return false;
    std::snprintf(out, cap, "%s", version_by_index(g_board_version)->name);
    return true;
}

// The timer is one BCD byte: 0x99 shows as "Time 99" and 0x05 as "Time 5".
bool gadget_timer(char *out, size_t cap) {
    if (!g_board_ready) return false;
    return bcd_text(gadget_ram_addresses[g_board_version][0], 1, "Time ", out, cap);
}

// Four BCD bytes, high digits first: 00 01 23 00 with prefix "1P " reads "1P 12300".
bool gadget_bcd_score(uint32_t address, char *out, size_t cap, const char *prefix) {
    if (!g_board_ready) return false;
    return bcd_text(address, 4, prefix, out, cap);
}

bool gadget_score_p1(char *out, size_t cap) {
    return g_board_ready && gadget_bcd_score(gadget_ram_addresses[g_board_version][1], out, cap, "1P ");
}

bool gadget_score_p2(char *out, size_t cap) {
    return g_board_ready && gadget_bcd_score(gadget_ram_addresses[g_board_version][2], out, cap, "2P ");
}

// The static's initialiser runs once, so later calls leave the filled descriptors alone.
void adapter_build_descriptors() {
    static const bool built = [] {
        // The order must follow the index used by version_by_index, the load wrappers and
        // gadget_ram_addresses.
        static const decltype(&adapter_verify_rom_set_orvane) verify_ops[3] = {
            &adapter_verify_rom_set_orvane, &adapter_verify_rom_set_tessaly, &adapter_verify_rom_set_quorrin};
        static const decltype(&adapter_load_and_start_orvane) load_ops[3] = {
            &adapter_load_and_start_orvane, &adapter_load_and_start_tessaly, &adapter_load_and_start_quorrin};
        for (int i = 0; i < 3; ++i) {
            const version_info *v = version_by_index(i);
            fe_adapter &a = g_adapters[i];
            a = fe_adapter{};
            a.id = v->id;
            a.title = v->name;
            a.subtitle = v->full_title;
            a.full_title = v->full_title;
            a.rom_hint = v->zip_name;
            a.width = 384;
            a.height = 224;
            a.aspect = 4.0 / 3.0;
            a.rotation = 0;
            // 8,000,000 / (512 × 262) is about 59.64 frames per second.
            a.frame_rate = 8'000'000.0 / (512.0 * 262.0);
            a.sample_rate = double(board_ym_clock) / 64.0; // the YM2151's own rate
            // Must agree with the cap in adapter_convert_audio, since the frontend can size its
            // buffer from it.
            a.audio_frames_max = 2048;
            a.dip_banks = 3;
            a.players = 2;
            a.inputs = adapter_inputs;
            a.input_count = 26;
            a.dips = adapter_dips;
            a.dip_count = 10;
            a.gadgets = adapter_gadgets;
            a.gadget_count = 4;
            a.verify_rom_set = verify_ops[i];
            a.load_and_start = load_ops[i];
            a.unload = &adapter_unload;
            a.reset = &adapter_reset;
            a.set_dips = &adapter_set_dips;
            a.set_inputs = &adapter_set_inputs;
            a.run_frame = &adapter_run_frame;
            // No 16-bit picture is offered; frames go out through the 32-bit function alone.
            a.video_frame_16 = nullptr;
            a.video_frame_32 = &adapter_video_frame_32;
            a.save_state = &adapter_save_state;
            a.state_compatible = &adapter_state_compatible;
            a.load_state = &adapter_load_state;
            a.rom_fingerprint = &adapter_rom_fingerprint;
            a.build = "0.1.0";
            a.profile_id = v->id;
        }
        return true;
    }();
    (void)built;
}

// Builds the descriptors before handing out a pointer to them. The suite refers to static arrays,
// so the caller frees nothing.
fe_suite adapter_suite() {
    adapter_build_descriptors();
    return fe_suite{"krv", "Korvath", adapter_about, g_adapters, 3};
}

} // namespace krv
