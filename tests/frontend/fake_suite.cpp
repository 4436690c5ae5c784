// A tiny deterministic game for the frontend tests: inputs fold into a counter, the
// picture and the audio are derived from it, states are 24 bytes.
#include "tests/frontend/fake_suite.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/fe_api.h"

// Implements the frontend's adapter interface with a board that is one small global struct, so
// tests can look into it and predict each result. load checks the file's leading text and clears
// the board, set_inputs stores the input bits, and run_frame folds them into acc, from which sound
// and picture are computed. A saved state is a four-byte tag followed by the raw struct. Both
// variants share the board and nearly every function, so one game can be loaded at a time. The
// fake_ globals let a test hook loads and resets or force a failing frame.
fake_board_state fake_board;
bool fake_loaded;
int fake_fail_at_frame;
int fake_resets;
void (*fake_on_load)();
void (*fake_on_reset)();
// Kept outside the board because reset clears the struct and then needs the version again.
static int g_version;
static uint32_t g_fingerprint;

static const fe_input_def g_inputs[] = {
    {"p1_up", "P1 Up", 1, 1u << 0, 82, -1, 11, 0}, {"p1_a", "P1 A", 1, 1u << 1, 4, -1, 0, 0},
    {"p2_a", "P2 A", 2, 1u << 2, 21, -1, 0, 0},    {"coin1", "Coin 1", 1, 1u << 3, 34, -1, 4, 5},
    {"start", "Start", 0, 1u << 4, 40, 30, 6, 0},
};

static const fe_dip_def g_dips[] = {
    {"lives", "Lives", 0, 0x03, 0x02, 2, {{"2", 0x02}, {"3", 0x01}}},
    {"hard", "Hard", 1, 0x10, 0x00, 2, {{"Off", 0x10}, {"On", 0x00}}},
};

static bool gadget_frame(char *out, size_t cap) {
    std::snprintf(out, cap, "%u", fake_board.frame);
    return true;
}

static const fe_gadget_def g_gadgets[] = {{"frame", "Frame", gadget_frame}};

static const char *const g_magic[2] = {"FAKEROM:fake_a", "FAKEROM:fake_b"};

// version indexes g_magic and must be 0 or 1. The result of fclose counts as well, since buffered
// bytes may be written only then.
bool fake_write_rom(const char *path, int version) {
    FILE *f = std::fopen(path, "wb");
    if (!f) return false;
    std::fprintf(f, "%s\n", g_magic[version]);
    return std::fclose(f) == 0;
}

// Compares just the leading magic, so the newline that fake_write_rom adds does no harm. A file
// shorter than the magic is refused before memcmp could read past its end.
static bool verify(int version, const char *path, char *err, size_t errlen) {
    size_t size = 0;
    uint8_t *data = fe_read_file(path, &size);
    if (!data) {
        std::snprintf(err, errlen, "cannot open %s", path);
        return false;
    }
    size_t n = std::strlen(g_magic[version]);
    bool ok = size >= n && std::memcmp(data, g_magic[version], n) == 0;
    std::free(data);
    if (!ok) std::snprintf(err, errlen, "%s is not a set of this version", path);
    return ok;
}

static bool verify_a(const char *p, char *e, size_t n) { return verify(0, p, e, n); }
static bool verify_b(const char *p, char *e, size_t n) { return verify(1, p, e, n); }

// The loaded flag drops first, so a refused file leaves no game loaded, while the board keeps its
// old contents. The hook runs before the check and so also sees loads that fail.
static bool load(int version, const char *path, char *err, size_t errlen) {
    fake_loaded = false;
    if (fake_on_load) fake_on_load();
    if (!verify(version, path, err, errlen)) return false;
    g_version = version;
    g_fingerprint = 0x1234abcdu + uint32_t(version);
    std::memset(&fake_board, 0, sizeof fake_board);
    fake_board.version = uint16_t(version);
    fake_loaded = true;
    return true;
}

static bool load_a(const char *p, char *e, size_t n) { return load(0, p, e, n); }
static bool load_b(const char *p, char *e, size_t n) { return load(1, p, e, n); }

static void unload() { fake_loaded = false; }

// Clears the frame count, acc and the inputs but carries the DIP switches over, as they are
// settings and not game state.
static void reset() {
    if (fake_on_reset) fake_on_reset();
    uint16_t dips[3];
    std::memcpy(dips, fake_board.dips, sizeof dips);
    std::memset(&fake_board, 0, sizeof fake_board);
    std::memcpy(fake_board.dips, dips, sizeof dips);
    fake_board.version = uint16_t(g_version);
    fake_resets++;
}

static void set_dips(const uint16_t *w) { std::memcpy(fake_board.dips, w, sizeof fake_board.dips); }
static void set_inputs(uint32_t bits) { fake_board.last_input = bits; }

// The counter and acc advance even in a frame that fails. From a reset without input, acc goes 0,
// 1, 32; with bit 1 held, the first frame gives 0 * 31 + 2 + 1 = 3. The arithmetic is unsigned, so
// it wraps.
static int run_frame(int16_t *out, int *frames, char *err, size_t errlen) {
    fake_board.frame++;
    fake_board.acc = fake_board.acc * 31u + fake_board.last_input + 1u;
    // 0 turns the failure off. Just the one matching frame fails; the next call runs normally.
    if (fake_fail_at_frame && int(fake_board.frame) == fake_fail_at_frame) {
        std::snprintf(err, errlen, "fake failure at frame %u", fake_board.frame);
        *frames = 0;
        return 1;
    }
    *frames = 938;
    // Writes the same value to left and right, so out needs room for 1'876 samples. The mask keeps
    // them between 0 and 16'383.
    for (int i = 0; i < 938; i++) out[2 * i] = out[2 * i + 1] = int16_t((fake_board.acc + uint32_t(i) * 97u) & 0x3fff);
    return 0;
}

// Fills 64 by 48 pixels with the top byte clear. With acc at 0 the pixel at x = 1, y = 0 is 131.
static void video32(uint32_t *px) {
    for (uint32_t y = 0; y < 48; y++)
        for (uint32_t x = 0; x < 64; x++)
            px[y * 64 + x] = (fake_board.acc * 2654435761u ^ (x * 131u + y * 7919u)) & 0xffffff;
}

// The buffer comes from malloc and passes to the caller. Without a loaded game it returns null and
// leaves len unset.
static void *save_state(size_t *len) {
    if (!fake_loaded) return nullptr;
    uint8_t *b = static_cast<uint8_t *>(std::malloc(4 + sizeof fake_board));
    std::memcpy(b, "FKST", 4);
    std::memcpy(b + 4, &fake_board, sizeof fake_board);
    *len = 4 + sizeof fake_board;
    return b;
}

static bool compatible(const void *data, size_t len, char *err, size_t errlen) {
    // The length is tested first, so memcmp never reads beyond a short buffer.
    if (len != 4 + sizeof fake_board || std::memcmp(data, "FKST", 4) != 0) {
        std::snprintf(err, errlen, "not a fake board state");
        return false;
    }
    return true;
}

// Checks before copying, so a refused state leaves the board as it was.
static bool load_state(const void *data, size_t len, char *err, size_t errlen) {
    if (!compatible(data, len, err, errlen)) return false;
    std::memcpy(&fake_board, static_cast<const uint8_t *>(data) + 4, sizeof fake_board);
    return true;
}

static uint32_t fingerprint() { return g_fingerprint; }

// title_ must be a string literal, because it is joined to " (test)" by the compiler. The counts
// 5, 2 and 1 have to follow the sizes of g_inputs, g_dips and g_gadgets.
#define FAKE_VARIANT(id_, title_, hint_, verify_, load_)                                                               \
    {                                                                                                                  \
        id_, title_, title_ " (test)", title_ " (test)", hint_, 64, 48, 4.0 / 3.0, 0, 60.0, 55930.0, 1024, 2, 2,       \
            g_inputs, 5, g_dips, 2, g_gadgets, 1, verify_, load_, unload, reset, set_dips, set_inputs, run_frame,      \
            nullptr, video32, save_state, compatible, load_state, fingerprint, "0.1.0", nullptr, nullptr, nullptr, id_ \
    }

fe_adapter fake_variants[2] = {
    FAKE_VARIANT("fake_a", "Alpha", "fakea.zip", verify_a, load_a),
    FAKE_VARIANT("fake_b", "Beta", "fakeb.zip", verify_b, load_b),
};

const fe_suite fake_suite = {"fake", "Fake: Test/Suite", "A fake suite for tests.", fake_variants, 2};
