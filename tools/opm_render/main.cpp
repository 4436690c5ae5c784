// opm_render [--flags FILE] [--status FILE] SCRIPT OUT.wav: renders a register script
// through our YM2151 engine; with --flags, also writes the timers' flags and the
// interrupt line, with --status what each status read of the script saw.
#include "formats/wav.h"
#include "opm/opm.h"
#include "tools/opm_render/opm_script.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

int main(int argc, char **argv) {
    const char *flags_path = nullptr, *status_path = nullptr;
    while (argc >= 5 && (std::strcmp(argv[1], "--flags") == 0 || std::strcmp(argv[1], "--status") == 0)) {
        (std::strcmp(argv[1], "--flags") == 0 ? flags_path : status_path) = argv[2];
        argv += 2;
        argc -= 2;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: opm_render [--flags FILE] [--status FILE] SCRIPT OUT.wav\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "opm_render: cannot read %s\n", argv[1]);
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<opm_render::command> cmds;
    std::vector<int16_t> samples;
    std::vector<opm_render::flag_change> flags;
    std::vector<opm_render::status_read> reads;
    std::vector<opm_render::lost_write> lost;
    std::string error;
    if (!opm_render::parse_script(text.str(), cmds, error) ||
        !opm_render::render_script(cmds, samples, error,
                                   {flags_path ? &flags : nullptr, status_path ? &reads : nullptr, &lost})) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    // The output stays as the chip gives it; where writes were lost, the run says so once.
    if (!lost.empty()) std::fprintf(stderr, "%s: %s", argv[1], opm_render::lost_text(lost).c_str());
    if (!formats::write_wav(argv[2], samples, opm::ym2151::sample_rate(opm_render::chip_clock))) {
        std::fprintf(stderr, "opm_render: cannot write %s\n", argv[2]);
        return 1;
    }
    const auto write_text = [](const char *path, const std::string &listed) {
        std::FILE *f = std::fopen(path, "w");
        bool written = f && std::fwrite(listed.data(), 1, listed.size(), f) == listed.size();
        if (f) written = std::fclose(f) == 0 && written;
        if (!written) std::fprintf(stderr, "opm_render: cannot write %s\n", path);
        return written;
    };
    if (flags_path && !write_text(flags_path, opm_render::flags_text(flags))) return 1;
    if (status_path && !write_text(status_path, opm_render::status_text(reads))) return 1;
    std::printf("%s: %zu frames at %u Hz\n", argv[2], samples.size() / 2,
                opm::ym2151::sample_rate(opm_render::chip_clock));
    return 0;
}
