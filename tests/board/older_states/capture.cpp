// The maker of the states of this folder. Built in a worktree of an older commit (the two
// lines of tests/board/CMakeLists.txt that build it here, appended to the worktree's
// tools/board_bench/CMakeLists.txt with this file's path, where the commit does not build it
// with its tests already) and run there as
//   older_state_capture MANIFEST PAYLOADS TESTROM_DIR SET:FRAME...
// on this build's own test sets, then `gzip -9n PAYLOADS`; the states here are sets 0:577,
// 0:907, 0:1511, 1:577 and 2:1511. For each set it starts the game
// as the frontend does, runs to each frame with no input, saves the board state there and
// notes what the sound program did over the next frames: each rise of the Z80's interrupt
// line and each data byte written to the YM2151 (with its register), at the YM2151 clock
// begun by then, and its counters in the Z80's RAM at the end.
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
constexpr uint32_t ym_clock = 3579545;

FILE *manifest = nullptr;
bool noting = false;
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

unsigned z80_word(uint16_t at) { return g_board->z80_ram[at - 0xD000] | g_board->z80_ram[at - 0xD000 + 1] << 8; }

} // namespace

int main(int argc, char **argv) {
    if (argc < 5) return 2;
    manifest = std::fopen(argv[1], "w");
    FILE *payloads = std::fopen(argv[2], "wb");
    if (!manifest || !payloads) return 1;
    adapter_build_descriptors();
    int set = -1, at = 0;
    for (int i = 4; i < argc; ++i) {
        const int want_set = std::atoi(argv[i]), frame = std::atoi(std::strchr(argv[i], ':') + 1);
        const fe_adapter &a = g_adapters[want_set];
        if (want_set != set) {
            const std::string zip = std::string(argv[3]) + "/" + version_by_index(want_set)->zip_name;
            std::string error;
            if (!bench::start_game(a, zip.c_str(), error)) return 1;
            g_board->audiocpu_slot.set_line = &line_cb;
            g_board->audiocpu.mem_write = &write_cb;
            level = g_board->audiocpu.irq_line;
            set = want_set;
            at = 0;
        }
        bench::run_result r;
        bench::run_frames(a, frame - at, r);
        std::vector<uint8_t> s;
        g_board->save_state(s);
        std::fwrite(s.data(), 1, s.size(), payloads);
        std::fprintf(manifest, "state %d %d %zu\n", set, frame, s.size());
        noting = true;
        bench::run_frames(a, frames_noted, r);
        noting = false;
        std::fprintf(manifest, "counters %u %u\n", z80_word(0xD001), z80_word(0xD011));
        at = frame + frames_noted;
    }
    std::fclose(payloads);
    return std::fclose(manifest) == 0 ? 0 : 1;
}
