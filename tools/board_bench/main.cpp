// board_bench: runs the board headless through its descriptor and prints the
// speed, the multiple of real time and hashes of the picture, audio and RAM.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/adapter.h"
#include "board/versions.h"
#include "formats/wav.h"
#include "tools/board_bench/board_run.h"

using namespace krv;

namespace {

// Parses the options, starts one game, times its frames and prints the speed and the hashes, with
// optional PNG and WAV files. With --save-at the timed run stops after K frames to take a state.
// Once the results are out, that state is loaded back, the remaining frames run again, and
// picture, work RAM and sound must match the first run. Bad arguments exit with 2; a failed start,
// frame, file or replay gives 1.
int usage() {
    std::fprintf(stderr, "usage: board_bench (--testrom | --rom PATH) [--version ID] --frames N [--png FILE] "
                         "[--wav FILE] [--save-at K]\n");
    return 2;
}

// Accepts only a whole decimal number from 0 to 100,000,000 and leaves out alone otherwise. The
// upper bound keeps the cast to int exact and also refuses text too large for a long, which strtol
// returns as LONG_MAX.
bool parse_count(const char *text, int &out) {
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < 0 || v > 100'000'000) return false;
    out = int(v);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    bool testrom = false;
    std::string rom, png, wav;
    const char *version_id = nullptr;
    int frames = -1, save_at = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--testrom")
            testrom = true;
        else if (arg == "--rom" && has_value)
            rom = argv[++i];
        else if (arg == "--version" && has_value)
            version_id = argv[++i];
        else if (arg == "--frames" && has_value) {
            if (!parse_count(argv[++i], frames)) return usage();
        } else if (arg == "--png" && has_value)
            png = argv[++i];
        else if (arg == "--wav" && has_value)
            wav = argv[++i];
        else if (arg == "--save-at" && has_value) {
            if (!parse_count(argv[++i], save_at)) return usage();
        } else
            return usage();
    }
    // The first test is true when both ROM options are given and when neither is, so exactly one
    // is required. A missing --frames leaves -1 and is refused, while a save_at of -1 passes and
    // means no save.
    if (testrom == !rom.empty() || frames < 0 || save_at > frames) return usage();
    const version_info *v = version_id ? version_by_name(version_id) : version_by_index(0);
    if (!v) {
        std::fprintf(stderr, "board_bench: unknown version '%s'\n", version_id);
        return 2;
    }
    if (testrom) rom = std::string(KRV_TESTROM_DIR) + "/" + v->zip_name;

    adapter_build_descriptors();
    const fe_adapter &a = g_adapters[v->index];
    std::string error;
    if (!bench::start_game(a, rom.c_str(), error)) {
        std::fprintf(stderr, "board_bench: %s\n", error.c_str());
        return 1;
    }

    // The audio is hashed as it comes; only a WAV file needs the samples.
    bench::run_result run;
    run.keep_audio = !wav.empty();
    void *state = nullptr;
    size_t state_len = 0;
    uint64_t audio_at_save = 0;
    const auto t0 = std::chrono::steady_clock::now();
    if (save_at >= 0) {
        bench::run_frames(a, save_at, run);
        state = a.save_state(&state_len);
        audio_at_save = run.digest.count;
        run.digest.start_tail();
    }
    // run.frames is K after a save and 0 without one, so the total is the same: 600 frames saved
    // at 200 leave 400 to run here.
    bench::run_frames(a, frames - run.frames, run);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    bench::grab_picture(a, run);
    // Taken before the replay below, which overwrites the work RAM this hash describes.
    const uint64_t ram = bench::work_ram_hash();

    const double fps = seconds > 0 ? frames / seconds : 0.0;
    std::printf("fps: %.1f\n", fps);
    std::printf("realtime: %.2fx\n", fps / a.frame_rate);
    std::printf("picture: %016llx\n",
                (unsigned long long)bench::hash_bytes(run.picture.data(), run.picture.size() * 4));
    std::printf("audio: %016llx\n", (unsigned long long)run.digest.hash);
    std::printf("ram: %016llx\n", (unsigned long long)ram);
    // A frame error only sets the exit status; the hashes are still printed and the files still
    // written.
    int status = run.error.empty() ? 0 : 1;
    if (!run.error.empty()) std::fprintf(stderr, "board_bench: %s\n", run.error.c_str());

    if (!png.empty() && !bench::write_png(png.c_str(), run.picture.data(), int(a.width), int(a.height))) {
        std::fprintf(stderr, "board_bench: cannot write %s\n", png.c_str());
        status = 1;
    }
    if (!wav.empty() && !formats::write_wav(wav, run.audio, uint32_t(a.sample_rate))) {
        std::fprintf(stderr, "board_bench: cannot write %s\n", wav.c_str());
        status = 1;
    }

    if (save_at >= 0) {
        char err[256] = {};
        bench::run_result again;
        again.keep_audio = false;
        // The count is 0 here, so this tail starts at sample 64. The first run's tail starts 64
        // samples after the save, which is the same moment of the game, so the two tail hashes can
        // be compared.
        again.digest.start_tail();
        // A save that gave no state, or a load that is refused, counts as a replay that differs.
        const bool loaded = state && a.load_state(state, state_len, err, sizeof err);
        if (loaded) {
            bench::run_frames(a, frames - save_at, again);
            bench::grab_picture(a, again);
        }
        const bool same = loaded && again.picture == run.picture && bench::work_ram_hash() == ram &&
                          bench::replay_audio_matches(run.digest, audio_at_save, again.digest);
        std::printf("replay: %s\n", same ? "same" : "differs");
        if (!same) status = 1;
        // The saved state belongs to this function, which releases it with free; a null pointer
        // does no harm there.
        std::free(state);
    }
    a.unload();
    return status;
}
