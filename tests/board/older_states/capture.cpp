// The maker of the states of this folder. Built in a worktree of an older commit (the two
// lines of tests/board/CMakeLists.txt that build it here, appended to the worktree's
// tools/board_bench/CMakeLists.txt with this file's path, where the commit does not build it
// with its tests already) and run there as
//   older_state_capture MANIFEST PAYLOADS TESTROM_DIR SET:FRAME[:VALUE]...
// on this build's own test sets, then `gzip -9n PAYLOADS`. The states of OPM6 to OPM9 are
// sets 0:577, 0:907, 0:1511, 1:577 and 2:1511; those of OPM10 and OPM12 0:31:0x04
// 0:100:0x08 0:300:0x10 0:907:0x40 1:100:0x1c 1:907:0x5c 2:300:0x18 2:907:0x44, their
// manifests packed too; OPM11's build refuses some of its own states under the test
// register, so its are 0:31:0x04 0:100:0x08 0:907:0x10 1:100:0x1c 2:300:0x18 2:907:0x14 and,
// in a second run whose manifest and payloads follow the first's, 0:100:0x5c 1:300:0x0c.
// For each set it starts the game as the frontend does, runs to each frame
// with no input, saves the board state there and notes what the sound program did over the
// next frames: each rise of the Z80's interrupt line and each data byte written to the
// YM2151 (with its register), at the YM2151 clock begun by then, and its counters in the
// Z80's RAM at the end. With a VALUE (0x prefix for hex), the sound program's side writes
// 0x01 = VALUE to the YM2151 through the Z80's own port, 5 frames before the save, at the
// first moment the program waits in its idle loop (its interrupts on, its line down):
// noted as "test FRAME VALUE" after the state, the frame the one whose run it was in. Then
// the status reads are noted too, with the byte each read, and after the counters whether
// the saving build takes the state back ("loads 1", and it plays on from there, or
// "loads 0").
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board/adapter.h"
#include "board/board.h"
#include "board/versions.h"
#include "tools/board_bench/board_run.h"

using namespace krv;

namespace {

constexpr int frames_noted = 10;
constexpr int test_lead = 5;
constexpr uint32_t ym_clock = 3579545;

FILE *manifest = nullptr;
bool noting = false, noting_reads = false;
int32_t level = 0;
uint8_t address = 0;

uint64_t clock_now() {
    const board_time t = g_board->sched.now();
    const int64_t per = attos_per_second / ym_clock;
    return uint64_t(t.seconds) * ym_clock + std::min<uint64_t>(uint64_t(t.attoseconds / per), ym_clock - 1);
}

void line_cb(void *user, int32_t line, int32_t state) {
    if (noting && line == 0 && state && !level) std::fprintf(manifest, "r %llu\n", (unsigned long long)clock_now());
    if (line == 0) level = state;
    board::audiocpu_set_line_cb(user, line, state);
}

void write_cb(void *user, uint16_t at, uint8_t data) {
    if (at == 0xF000) address = data;
    if (noting && at == 0xF001)
        std::fprintf(manifest, "w %llu %u %u\n", (unsigned long long)clock_now(), unsigned(address), unsigned(data));
    board::z80_write_cb(user, at, data);
}

uint8_t read_cb(void *user, uint16_t at) {
    const uint8_t v = board::z80_read_cb(user, at);
    if (noting && noting_reads && (at == 0xF000 || at == 0xF001))
        std::fprintf(manifest, "s %llu %u\n", (unsigned long long)clock_now(), unsigned(v));
    return v;
}

unsigned z80_word(uint16_t at) { return g_board->z80_ram[at - 0xD000] | g_board->z80_ram[at - 0xD000 + 1] << 8; }

// The sound program in its idle loop with no interrupt on its way: a write of ours between
// two of its accesses can take none of their places.
bool sound_idle() {
    const board &b = *g_board;
    const auto &l = b.audiocpu_slot.lines[0];
    return b.audiocpu.iff1 && !b.audiocpu.irq_line && l.current_state == 0 && l.queue_count == 0;
}

// 0x01 = value through the Z80's port, at the first idle moment from now.
bool write_test_register(uint8_t value) {
    for (int i = 0; i < 1000 && !sound_idle(); ++i) g_board->sched.timeslice();
    if (!sound_idle()) return false;
    g_board->z80_write(0xF000, 0x01);
    g_board->z80_write(0xF001, value);
    address = 0x01;
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 5) return 2;
    manifest = std::fopen(argv[1], "w");
    FILE *payloads = std::fopen(argv[2], "wb");
    if (!manifest || !payloads) return 1;
    adapter_build_descriptors();
    int set = -1, at = 0;
    for (int i = 4; i < argc; ++i) {
        const char *frame_at = std::strchr(argv[i], ':');
        if (!frame_at) return 2;
        const char *value_at = std::strchr(frame_at + 1, ':');
        const int want_set = std::atoi(argv[i]), frame = std::atoi(frame_at + 1);
        const long value = value_at ? std::strtol(value_at + 1, nullptr, 0) : -1;
        if (want_set < 0 || want_set > 2 || value > 255) return 2;
        const fe_adapter &a = g_adapters[want_set];
        if (want_set != set) {
            const std::string zip = std::string(argv[3]) + "/" + version_by_index(want_set)->zip_name;
            std::string error;
            if (!bench::start_game(a, zip.c_str(), error)) return 1;
            g_board->audiocpu_slot.set_line = &line_cb;
            g_board->audiocpu.mem_write = &write_cb;
            g_board->audiocpu.mem_read = &read_cb;
            level = g_board->audiocpu.irq_line;
            set = want_set;
            at = 0;
        }
        if (frame - (value >= 0 ? test_lead : 0) < at) return 2;
        bench::run_result r;
        if (value >= 0) {
            bench::run_frames(a, frame - test_lead - at, r);
            if (!write_test_register(uint8_t(value))) return 1;
            at = frame - test_lead;
        }
        bench::run_frames(a, frame - at, r);
        std::vector<uint8_t> s;
        g_board->save_state(s);
        std::fwrite(s.data(), 1, s.size(), payloads);
        std::fprintf(manifest, "state %d %d %zu\n", set, frame, s.size());
        if (value >= 0) std::fprintf(manifest, "test %d %ld\n", frame - test_lead + 1, value);
        noting = true;
        noting_reads = value >= 0;
        bench::run_frames(a, frames_noted, r);
        noting = false;
        std::fprintf(manifest, "counters %u %u\n", z80_word(0xD001), z80_word(0xD011));
        at = frame + frames_noted;
        // Whether the saving build takes the state back; it then plays on from there.
        if (value >= 0) {
            const bool loads = g_board->load_state(s.data(), s.size());
            std::fprintf(manifest, "loads %d\n", loads ? 1 : 0);
            if (loads) at = frame;
        }
    }
    std::fclose(payloads);
    return std::fclose(manifest) == 0 ? 0 : 1;
}
