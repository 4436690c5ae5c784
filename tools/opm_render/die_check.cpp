// opm_die_check [--dump OUTDIR] DIR [NAME...]: renders the die-model cases of DIR
// (every case of cases.tsv, or the ones named) and prints for each whether it is
// sample-exact at every sample, its flags and status reads line for line, and, at the
// first differing sample, for each traced slot and value the first sample where the
// engine's differs from the chip's, both values and where each last changed. --dump
// writes the engine's values as NAME.trace in OUTDIR, in the form of the chip's trace
// files.
#include "tools/opm_render/opm_die.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>

using namespace opm_render;

namespace {

// The first sample at which the chip's trace of a kind tells what the slot sounds with:
// its first key-on (the envelope leaving 1023) for the LFO latches, a few samples after
// it for the increment, which the key-on restarts; setup writes before it can show early.
size_t compared_from(const die_data &d, uint32_t slot, int kind) {
    if (kind == trace_env) return 0;
    size_t n = d.expected.size();
    for (const trace_series::run &r : d.traces[slot].v[trace_env].runs)
        if (r.value != 1023) {
            n = r.from;
            break;
        }
    return kind == trace_inc ? n + 2 : n;
}

void print_trace_differences(const die_data &d, const std::vector<slot_series> &engine) {
    for (uint32_t slot = 0; slot < 32; ++slot) {
        if (!d.traced[slot]) continue;
        for (int k = 0; k < trace_kinds; ++k) {
            const trace_series &chip = d.traces[slot].v[k], &ours = engine[slot].v[k];
            const size_t end = d.expected.size(), n = first_difference(chip, ours, compared_from(d, slot, k), end);
            if (n >= end) continue;
            std::printf("  slot %2u %c at %zu: chip %d (from %zu) engine %d (from %zu)\n", slot, trace_letters[k], n,
                        chip.at(n), run_start(chip, n), ours.at(n), run_start(ours, n));
        }
    }
}

// The engine's values of the traced slots, run-length coded as in the chip's files.
void write_traces(const std::string &path, const die_data &d, const std::vector<slot_series> &engine) {
    std::FILE *f = std::fopen(path.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "opm_die_check: cannot write %s\n", path.c_str());
        return;
    }
    for (int k = 0; k < trace_kinds; ++k)
        for (uint32_t slot = 0; slot < 32; ++slot) {
            if (!d.traced[slot]) continue;
            for (const trace_series::run &r : engine[slot].v[k].runs)
                std::fprintf(f, "%c %zu %u %d\n", trace_letters[k], r.from, slot, r.value);
        }
    std::fclose(f);
}

} // namespace

int main(int argc, char **argv) {
    std::string dump;
    bool windows = false, traces_always = false;
    bool print = false;
    size_t print_from = 0, print_to = 0;
    for (;;) {
        if (argc > 2 && std::strcmp(argv[1], "--dump") == 0) {
            dump = argv[2];
            argv += 2;
            argc -= 2;
        } else if (argc > 3 && std::strcmp(argv[1], "--print") == 0) {
            print = true;
            print_from = size_t(std::atol(argv[2]));
            print_to = size_t(std::atol(argv[3]));
            argv += 3;
            argc -= 3;
        } else if (argc > 1 && std::strcmp(argv[1], "--traces") == 0) {
            traces_always = true;
            ++argv;
            --argc;
        } else if (argc > 1 && std::strcmp(argv[1], "--outside-windows") == 0) {
            windows = true;
            ++argv;
            --argc;
        } else {
            break;
        }
    }
    if (argc < 2) {
        std::fprintf(
            stderr,
            "usage: opm_die_check [--outside-windows] [--traces] [--print FROM TO] [--dump OUTDIR] DIR [NAME...]\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<die_case> cases;
    std::string error;
    if (!read_cases(dir, cases, error)) {
        std::fprintf(stderr, "opm_die_check: %s\n", error.c_str());
        return 1;
    }
    size_t run = 0, exact = 0;
    std::map<std::string, std::pair<size_t, size_t>> families; // exact, run
    for (const die_case &c : cases) {
        bool named = argc == 2;
        for (int i = 2; i < argc; ++i) named |= c.name == argv[i];
        if (!named) continue;
        die_data d;
        std::vector<int32_t> left, right;
        std::vector<slot_series> engine;
        std::vector<flag_change> flags;
        std::vector<status_read> reads;
        ++run;
        ++families[c.family].second;
        bool made = false;
        try {
            made = read_case(dir, c, d, error) && render_case(d, left, right, error, &engine, {&flags, &reads});
        } catch (const std::bad_alloc &) {
            error = "too large to check in the memory there is";
        }
        if (!made) {
            std::printf("%s: %s\n", c.name.c_str(), error.c_str());
            continue;
        }
        if (!dump.empty()) write_traces(dump + "/" + c.name + ".trace", d, engine);
        for (size_t k = print_from; print && k <= print_to && k < left.size() && k < d.expected.size(); ++k)
            std::printf("  %zu: chip %d/%d engine %d/%d%s\n", k, d.expected[k], d.expected_r[k], left[k], right[k],
                        d.expected[k] != left[k] || d.expected_r[k] != right[k] ? "  *" : "");
        if (d.has_status) {
            const size_t r = first_status_difference(d.status, reads);
            if (r < std::max(d.status.size(), reads.size())) {
                const auto line = [](const std::vector<status_read> &v, size_t i) {
                    return i < v.size() ? std::to_string(v[i].clock) + " " + std::to_string(v[i].status) + " " +
                                              std::to_string(v[i].irq)
                                        : std::string("(none)");
                };
                std::printf("%s: status read %zu: chip %s engine %s\n", c.name.c_str(), r + 1,
                            line(d.status, r).c_str(), line(reads, r).c_str());
                continue;
            }
            if (c.status_only) {
                ++exact;
                ++families[c.family].first;
                std::printf("%s: exact\n", c.name.c_str());
                continue;
            }
        }
        const size_t n = windows ? first_compared_difference(d, left, right, c.compare_from)
                                 : first_difference_at_every_sample(d, left, right);
        const size_t f = d.has_flags ? first_flag_difference(d.flags, flags) : 0;
        if (d.has_flags && f < std::max(d.flags.size(), flags.size())) {
            const auto line = [](const std::vector<flag_change> &v, size_t i) {
                return i < v.size() ? std::to_string(v[i].clock) + " " + std::to_string(v[i].a) + " " +
                                          std::to_string(v[i].b) + " " + std::to_string(v[i].irq)
                                    : std::string("(none)");
            };
            std::printf("%s: flags line %zu: chip %s engine %s\n", c.name.c_str(), f + 1, line(d.flags, f).c_str(),
                        line(flags, f).c_str());
            if (n == d.expected.size()) continue;
        }
        if (traces_always) print_trace_differences(d, engine);
        if (n == d.expected.size()) {
            ++exact;
            ++families[c.family].first;
            std::printf("%s: exact\n", c.name.c_str());
            continue;
        }
        if (n >= left.size()) {
            std::printf("%s: the engine made %zu samples, the chip %zu\n", c.name.c_str(), left.size(),
                        d.expected.size());
            continue;
        }
        std::printf("%s: sample %zu: chip %d/%d engine %d/%d\n", c.name.c_str(), n, d.expected[n], d.expected_r[n],
                    left[n], right[n]);
        print_trace_differences(d, engine);
    }
    for (const auto &[name, counts] : families)
        if (counts.first != counts.second)
            std::printf("%s: %zu of %zu exact\n", name.c_str(), counts.first, counts.second);
    std::printf("%zu of %zu exact\n", exact, run);
    return exact == run ? 0 : 1;
}
