// state_sweep: flips each bit of a board state taken at frame 100, one at a
// time, loads it and, when it loads, runs 200 frames. Each flip is refused
// (the board must then be exactly as before), runs on (the picture still
// changes in the last frames and the sound still plays), freezes silently (it
// loaded and the picture stood still for the whole closing window) or falls
// silent (the picture moves on but the sound held one value, or gave no
// samples, for the whole closing window). Unless --all is given, the RAM
// blocks, register files and the picture's sprite copy and palette are
// skipped (any value there is one the game itself may write), and so are the
// entries of each line queue past its count (the board writes each before it
// reads it, so no value there changes a run). --only PART sweeps one part.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board/adapter.h"
#include "board/versions.h"
#include "tools/board_bench/board_run.h"
#include "tools/board_bench/state_parts.h"

using namespace krv;

namespace {

constexpr int save_frame = 100, run_length = 200;
// The closing window that must show a change in the picture and in the
// sound: a second of game time, several times the longest still or silent
// stretch of an undamaged run (printed as "still" and "silent").
constexpr int window = 60;
constexpr size_t freeze_cap = 1 << 16;

// The test program's record of an unexpected exception (its vector), after
// which it stops the picture itself.
constexpr size_t fault_vector_word = 0x28 / 2;

struct job_result {
    uint64_t refused, ran_on, frozen, muted, changed_on_refusal, freezes;
    uint32_t freeze_bits[freeze_cap]; // byte * 8 + bit
    uint16_t freeze_fault[freeze_cap];
    uint8_t freeze_muted[freeze_cap]; // the sound fell silent, the picture ran on
};

uint64_t picture_hash(const fe_adapter &a, std::vector<uint32_t> &picture) {
    a.video_frame_32(picture.data());
    return bench::hash_bytes(picture.data(), picture.size() * sizeof picture[0]);
}

// How the frames after a load ended: how many of the last ones show the same
// picture as the final one, and how many of the last ones held the sound at
// one value or gave no samples (run_length when nothing moved); with
// `longest`, the longest such stretches of the whole run.
struct tail {
    int still = 0, silent = 0;
};

tail run_tail(const fe_adapter &a, std::vector<uint32_t> &picture, tail *longest = nullptr) {
    int16_t audio[2 * 2048];
    uint64_t last = 0;
    int16_t last_sample = 0;
    bool first = true, heard = false;
    tail now, most;
    for (int f = 0; f < run_length; ++f) {
        a.set_inputs(0);
        int n = 0;
        char err[256];
        a.run_frame(audio, &n, err, sizeof err);
        bool sounded = false;
        for (int i = 0; i < 2 * n; ++i) {
            sounded = sounded || (heard && audio[i] != last_sample);
            last_sample = audio[i];
            heard = true;
        }
        now.silent = sounded ? 0 : now.silent + 1;
        if (f < run_length - window && !longest) continue;
        const uint64_t h = picture_hash(a, picture);
        now.still = !first && h == last ? now.still + 1 : 1;
        first = false;
        most.still = std::max(most.still, now.still);
        most.silent = std::max(most.silent, now.silent);
        last = h;
    }
    if (longest) *longest = most;
    return now;
}

void sweep_share(const fe_adapter &a, const std::vector<uint8_t> &good, const std::vector<size_t> &bytes, int job,
                 int jobs, job_result &out) {
    std::vector<uint32_t> picture(size_t(a.width) * a.height);
    std::vector<uint8_t> bad = good, now;
    char err[256];
    uint64_t done = 0;
    for (size_t k = 0; k < bytes.size() * 8; ++k) {
        if (int(k % size_t(jobs)) != job) continue;
        const size_t at = bytes[k / 8];
        const int bit = int(k % 8);
        bad[at] = uint8_t(good[at] ^ (1u << bit));
        if (!a.load_state(bad.data(), bad.size(), err, sizeof err)) {
            ++out.refused;
            g_board->save_state(now);
            if (now != good) ++out.changed_on_refusal;
        } else if (const tail t = run_tail(a, picture); t.still >= window || t.silent >= window) {
            const bool muted = t.still < window;
            ++(muted ? out.muted : out.frozen);
            if (out.freezes < freeze_cap) {
                out.freeze_fault[out.freezes] = g_board->work_ram[fault_vector_word];
                out.freeze_muted[out.freezes] = muted;
                out.freeze_bits[out.freezes++] = uint32_t(at * 8 + size_t(bit));
            }
        } else {
            ++out.ran_on;
        }
        bad[at] = good[at];
        if (!a.load_state(good.data(), good.size(), err, sizeof err)) {
            std::fprintf(stderr, "state_sweep: the undamaged state no longer loads\n");
            std::exit(1);
        }
        if (job == 0 && ++done % 2000 == 0)
            std::fprintf(stderr, "  %llu of %zu\n", (unsigned long long)(done * jobs), bytes.size() * 8);
    }
}

// Whether byte `at` of an execute slot's block lies in a queue entry past
// its line's count.
bool unused_queue_byte(const std::vector<uint8_t> &p, const bench::state_part &slot, size_t at) {
    constexpr size_t head = 38, line_size = 141, count_at = 9, queue_at = 13;
    if (at < slot.at + head) return false;
    const size_t in_line = (at - slot.at - head) % line_size, line_at = at - in_line;
    if (in_line < queue_at) return false;
    int32_t count;
    std::memcpy(&count, p.data() + line_at + count_at, 4);
    return (in_line - queue_at) / 4 >= size_t(count);
}

const char *part_of(const std::vector<bench::state_part> &parts, size_t at, size_t &offset) {
    for (const bench::state_part &p : parts)
        if (at >= p.at && at < p.at + p.size) {
            offset = at - p.at;
            return p.name;
        }
    offset = at;
    return "?";
}

} // namespace

int main(int argc, char **argv) {
    const char *version_id = "krv";
    int jobs = 2;
    bool all = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--version" && i + 1 < argc)
            version_id = argv[++i];
        else if (arg == "--jobs" && i + 1 < argc)
            jobs = std::atoi(argv[++i]);
        else if (arg == "--all")
            all = true;
        else if (arg == "--only" && i + 1 < argc)
            only = argv[++i];
        else {
            std::fprintf(stderr, "usage: state_sweep [--version ID] [--jobs N] [--all | --only PART]\n");
            return 2;
        }
    }
    const version_info *v = version_by_name(version_id);
    if (!v || jobs < 1 || jobs > 64) {
        std::fprintf(stderr, "state_sweep: unknown version or bad job count\n");
        return 2;
    }
    adapter_build_descriptors();
    const fe_adapter &a = g_adapters[v->index];
    std::string error;
    const std::string rom = std::string(KRV_TESTROM_DIR) + "/" + v->zip_name;
    if (!bench::start_game(a, rom.c_str(), error)) {
        std::fprintf(stderr, "state_sweep: %s\n", error.c_str());
        return 1;
    }
    bench::run_result warm;
    warm.keep_audio = false;
    bench::run_frames(a, save_frame, warm);
    std::vector<uint8_t> good;
    g_board->save_state(good);

    // The undamaged run from the same load, for the window's yardstick.
    char err[256];
    std::vector<uint32_t> picture(size_t(a.width) * a.height);
    tail longest;
    if (!a.load_state(good.data(), good.size(), err, sizeof err)) {
        std::fprintf(stderr, "state_sweep: the undamaged state does not load\n");
        return 1;
    }
    if (const tail t = run_tail(a, picture, &longest); t.still >= window || t.silent >= window) {
        std::fprintf(stderr, "state_sweep: the undamaged state does not run on with its sound\n");
        return 1;
    }
    a.load_state(good.data(), good.size(), err, sizeof err);

    const std::vector<bench::state_part> parts = bench::state_parts(good);
    std::vector<size_t> bytes;
    for (const bench::state_part &p : parts) {
        if (!(only.empty() ? all || !p.plain : only == p.name)) continue;
        const bool slot = std::strstr(p.name, " slot") != nullptr;
        for (size_t i = 0; i < p.size; ++i)
            if (all || !slot || !unused_queue_byte(good, p, p.at + i)) bytes.push_back(p.at + i);
    }
    for (const bench::state_part &p : parts)
        std::printf("  %-18s at %6zu, %6zu bytes%s\n", p.name, p.at, p.size, p.plain ? " (skipped)" : "");
    std::printf("%s: payload %zu bytes, %zu flips, undamaged still at most %d frames, silent at most %d\n", v->id,
                good.size(), bytes.size() * 8, longest.still, longest.silent);
    std::fflush(stdout);

    const size_t share = sizeof(job_result);
    void *mem = mmap(nullptr, share * size_t(jobs), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) return 1;
    auto *results = static_cast<job_result *>(mem);
    std::vector<pid_t> children;
    for (int j = 0; j < jobs; ++j) {
        const pid_t pid = fork();
        if (pid == 0) {
            sweep_share(a, good, bytes, j, jobs, results[j]);
            std::_Exit(0);
        }
        children.push_back(pid);
    }
    int status = 0;
    for (pid_t pid : children) {
        int s = 0;
        waitpid(pid, &s, 0);
        if (!WIFEXITED(s) || WEXITSTATUS(s) != 0) {
            std::printf("%s: a sweep job ended abnormally; its counts are missing\n", v->id);
            status = 1;
        }
    }
    job_result total{};
    for (int j = 0; j < jobs; ++j) {
        const job_result &r = results[j];
        total.refused += r.refused;
        total.ran_on += r.ran_on;
        total.frozen += r.frozen;
        total.muted += r.muted;
        total.changed_on_refusal += r.changed_on_refusal;
        for (uint64_t i = 0; i < r.freezes; ++i) {
            size_t offset = 0;
            const size_t at = r.freeze_bits[i] / 8;
            const char *name = part_of(parts, at, offset);
            std::printf("  %s: byte %zu bit %u (%s +%zu)", r.freeze_muted[i] ? "silent sound" : "freeze", at,
                        r.freeze_bits[i] % 8, name, offset);
            if (r.freeze_fault[i]) std::printf(", the program stopped on exception %u", r.freeze_fault[i]);
            std::printf("\n");
        }
    }
    std::printf("%s: refused %llu, ran on %llu, silent freezes %llu, silent sound %llu\n", v->id,
                (unsigned long long)total.refused, (unsigned long long)total.ran_on, (unsigned long long)total.frozen,
                (unsigned long long)total.muted);
    if (total.changed_on_refusal) {
        std::printf("%s: %llu refusals changed the board\n", v->id, (unsigned long long)total.changed_on_refusal);
        status = 1;
    }
    a.unload();
    return status;
}
