// The engine against the chip's measured tables in ../shared/testdata/opm: phase
// steps for every key code, fraction and detune, the vibrato and tremolo paths,
// and the LFO's timing, waveforms and depths. Each file's header gives the
// register writes that set it up; every line is compared.
#include "tests/opm/opm_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

using namespace opm_test;

namespace {

const std::filesystem::path data_dir = std::filesystem::path(KRV_TESTDATA_DIR) / "opm";

struct table {
    std::string header; // the '#' lines, joined
    std::vector<std::vector<std::string>> rows;
};

bool load(const std::string &name, table &t) {
    std::ifstream in(data_dir / name);
    if (!in) return false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind('#', 0) == 0) {
            t.header += line.substr(1) + "\n";
            continue;
        }
        std::istringstream words(line);
        std::vector<std::string> row;
        for (std::string word; words >> word;) row.push_back(word);
        if (!row.empty()) t.rows.push_back(row);
    }
    return true;
}

long number(const std::string &s) {
    return std::stol(s, nullptr, s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0 ? 16 : 10);
}

using values = std::map<std::string, long>;

// A write's value as the headers give it: hex or decimal numbers and column names,
// joined by << and |.
long evaluate(const std::string &expr, const values &vars) {
    long result = 0;
    std::stringstream terms(expr);
    for (std::string term; std::getline(terms, term, '|');) {
        size_t shift_at = term.find("<<");
        std::string base = term.substr(0, shift_at);
        long v = std::isdigit(static_cast<unsigned char>(base[0])) ? number(base) : vars.at(base);
        if (shift_at != std::string::npos) v <<= number(term.substr(shift_at + 2));
        result |= v;
    }
    return result;
}

struct reg_write {
    uint8_t reg, value;
};

// Every REG=VALUE of a header (or of a setup text), in order.
std::vector<reg_write> setup_writes(const std::string &text, const values &vars) {
    static const std::regex write_re("0x([0-9A-Fa-f]{2})=([0-9A-Za-z<|]+)");
    std::vector<reg_write> out;
    for (std::sregex_iterator it(text.begin(), text.end(), write_re), end; it != end; ++it)
        out.push_back({uint8_t(std::stoul((*it)[1], nullptr, 16)), uint8_t(evaluate((*it)[2], vars))});
    return out;
}

// The tables' own protocol: from the reset each write starts at a sample boundary (the
// address there, the data 4 clocks later), the chip is busy into the following sample,
// and the next write waits for the boundary after that, so each write spans two
// samples. Their sample 0 is the first whole sample after the last write's busy time.
void start(opm::ym2151 &chip, const std::vector<reg_write> &writes) {
    chip.reset();
    opm::frame f[2];
    for (const reg_write &wr : writes) {
        w(chip, wr.reg, wr.value, 0);
        chip.generate(f, 2);
    }
}

void run(opm::ym2151 &chip, uint32_t samples) {
    opm::frame f;
    for (uint32_t n = 0; n < samples; ++n) chip.generate(&f, 1);
}

// Phase step of channel 0's M1 over the next sample, in the chip's 20-bit units.
uint32_t next_increment(opm::ym2151 &chip) {
    uint32_t before = chip.channel(0).op[0].phase;
    run(chip, 1);
    return (chip.channel(0).op[0].phase - before) >> 12;
}

struct lfo_sample {
    uint8_t am, pm_latch;
    uint16_t reg;
    int pm() const { return (pm_latch & 0x80) ? -(pm_latch & 0x7f) : (pm_latch & 0x7f); }
};

lfo_sample next_lfo_sample(opm::ym2151 &chip) {
    run(chip, 1);
    return {chip.lfo_am_latch(), chip.lfo_pm_latch(), chip.lfo_register()};
}

uint32_t phase_of(uint16_t reg, long wave) { return (wave == 2 ? reg >> 1 : reg) & 255; }

// Lines compared and matching in one file; the first differences are reported.
struct tally {
    std::string file;
    size_t compared = 0, matching = 0;
    void line(bool ok, const std::string &what) {
        ++compared;
        matching += ok;
        if (!ok && compared - matching <= 5) ADD_FAILURE() << file << ": " << what;
    }
};

std::string join(const std::vector<std::string> &row) {
    std::string s;
    for (const auto &x : row) s += (s.empty() ? "" : " ") + x;
    return s;
}

values columns(const std::vector<std::string> &names, const std::vector<std::string> &row) {
    values v;
    for (size_t i = 0; i < names.size() && i < row.size(); ++i) v[names[i]] = number(row[i]);
    return v;
}

struct measured_file;
using checker = void (*)(const measured_file &, const table &, tally &);

struct measured_file {
    const char *name;
    checker check;
    std::vector<std::string> cols; // names of the columns the writes and checks use
    const char *setup;             // the writes when the header gives none
};

// Phase increments, with a held PM latch where the file has a PM column.
void check_increments(const measured_file &f, const table &t, tally &out) {
    recording_intf intf;
    opm::ym2151 chip(intf);
    const std::string writes_text = f.setup ? f.setup : t.header;
    for (const auto &row : t.rows) {
        values v = columns(f.cols, row);
        auto increment_with = [&](bool hold, uint8_t pm) {
            start(chip, setup_writes(writes_text, v));
            chip.hold_lfo_latches(hold, 0, pm);
            run(chip, 3);
            uint32_t inc = next_increment(chip);
            chip.hold_lfo_latches(false);
            return long(inc);
        };
        const bool has_pm = v.count("PM") != 0;
        long pm = has_pm ? v["PM"] : 0;
        uint8_t latch = uint8_t(pm >= 0 ? pm : 0x80 | -pm);
        bool ok = increment_with(has_pm, latch) == v.at("STEP");
        // PM 0 lines also give the step with the latch at -0.
        if (v.count("STEP_NEG0")) ok = ok && increment_with(true, 0x80) == v["STEP_NEG0"];
        out.line(ok, join(row));
    }
}

// AM latch values each waveform takes at AMD 127 and LFRQ 0xF0 (noise at NFRQ 31).
std::set<int> am_values_of_wave(int wave) {
    recording_intf intf;
    opm::ym2151 chip(intf);
    std::vector<reg_write> writes = {{0x01, 0x02}, {0x1b, uint8_t(wave)}, {0x19, 0x7f},
                                     {0x19, 0xff}, {0x18, 0xf0},          {0x01, 0x00}};
    if (wave == 3) writes.insert(writes.begin() + 1, {0x0f, 0x1f});
    start(chip, writes);
    std::set<int> seen;
    for (int n = 0; n < (1 << 16); ++n) seen.insert(next_lfo_sample(chip).am);
    return seen;
}

// Attenuation added for each AMS and held AM latch, and which waveforms reach each AM.
void check_attenuation(const measured_file &f, const table &t, tally &out) {
    std::set<int> waves[4];
    for (int wave = 0; wave < 4; ++wave) waves[wave] = am_values_of_wave(wave);
    recording_intf intf;
    opm::ym2151 chip(intf);
    for (const auto &row : t.rows) {
        values v = columns(f.cols, row);
        start(chip, setup_writes(t.header, v));
        run(chip, 64);
        chip.hold_lfo_latches(true, 0, 0);
        run(chip, 2);
        const long level = chip.attenuation(0, 0);
        chip.hold_lfo_latches(true, uint8_t(v.at("AM")), 0);
        run(chip, 2);
        const long total = chip.attenuation(0, 0);
        chip.hold_lfo_latches(false);
        long occurs = 0;
        for (int wave = 0; wave < 4; ++wave) occurs |= long(waves[wave].count(int(v["AM"]))) << wave;
        out.line(level == v.at("level") && total == std::min(level + v.at("added"), 1023L) && occurs == v.at("occurs"),
                 join(row) + ": level " + std::to_string(level) + " total " + std::to_string(total) + " occurs " +
                     std::to_string(occurs));
    }
}

long wave_of(const std::vector<reg_write> &writes) {
    long wave = 0;
    for (const reg_write &wr : writes)
        if (wr.reg == 0x1b) wave = wr.value & 3;
    return wave;
}

// Lines of (sample, AM, PM, latch, register or phase) at each change of the two
// latches. Each line's values must hold at its sample and the latches until the next
// line's sample; after the last line of a run that ends before its count of lines,
// until the end of the run.
void check_change_runs(const measured_file &f, const table &t, tally &out) {
    const bool first_ignored = t.header.find("ignore it") != std::string::npos;
    const bool by_depth = f.cols[0] == "d";
    // lfo_depth gives up to 64 changes per depth within a run of 6,144 samples.
    const size_t per_run = by_depth ? 64 : t.rows.size();
    const long run_cap = 6144;
    recording_intf intf;
    opm::ym2151 chip(intf);
    for (size_t first = 0; first < t.rows.size();) {
        const long d = by_depth ? number(t.rows[first][0]) : 0;
        size_t last = first;
        while (last + 1 < t.rows.size() && (!by_depth || number(t.rows[last + 1][0]) == d)) ++last;
        const bool cut_short = last - first + 1 < per_run;
        std::vector<values> lines;
        for (size_t i = first; i <= last; ++i) lines.push_back(columns(f.cols, t.rows[i]));
        const long end = cut_short ? run_cap : lines.back().at("sample") + 1;
        const std::vector<reg_write> writes = setup_writes(t.header, {{"d", d}});
        const long wave = wave_of(writes);
        start(chip, writes);
        std::vector<lfo_sample> got;
        for (long n = 0; n < end; ++n) got.push_back(next_lfo_sample(chip));
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i == 0 && first_ignored) continue;
            const values &v = lines[i];
            const long at = v.at("sample");
            const long until = i + 1 < lines.size() ? lines[i + 1].at("sample") : cut_short ? end : at + 1;
            std::string fault = at >= 0 && at < until && until <= end ? "" : "sample out of the run";
            for (long n = at; fault.empty() && n < until; ++n) {
                const lfo_sample &s = got[size_t(n)];
                bool ok = s.am == v.at("AM") && s.pm() == v.at("PM") && s.pm_latch == v.at("PMlock");
                if (n == at)
                    ok = ok && phase_of(s.reg, wave) == uint32_t(v.at("phase")) &&
                         (!v.count("rawV") || s.reg == v.at("rawV"));
                if (!ok)
                    fault = "at sample " + std::to_string(n) + " AM " + std::to_string(s.am) + " PM " +
                            std::to_string(s.pm()) + " latch " + std::to_string(s.pm_latch) + " register " +
                            std::to_string(s.reg);
            }
            out.line(fault.empty(), join(t.rows[first + i]) + ": " + fault);
        }
        first = last + 1;
    }
}

// Settled latches for every saw phase, read 15 samples after the step into it (into
// phase 0: the step that wraps).
void check_settled(const measured_file &f, const table &t, tally &out) {
    recording_intf intf;
    opm::ym2151 chip(intf);
    std::map<long, std::map<long, lfo_sample>> settled; // by depth, then phase
    for (const auto &row : t.rows) {
        const long d = number(row[0]);
        if (settled.count(d)) continue;
        auto &by_phase = settled[d];
        start(chip, setup_writes(t.header, {{"d", d}}));
        uint16_t reg = chip.lfo_register();
        long stepped_at = -1;
        for (long n = 0; by_phase.size() < 256 && n < 20000; ++n) {
            const lfo_sample s = next_lfo_sample(chip);
            if (s.reg != reg) {
                reg = s.reg;
                stepped_at = n;
            } else if (stepped_at >= 0 && n == stepped_at + 15) {
                by_phase[reg & 255] = s;
            }
        }
    }
    for (const auto &row : t.rows) {
        values v = columns(f.cols, row);
        const auto &by_phase = settled[v.at("d")];
        auto it = by_phase.find(v.at("phase"));
        const bool ok = it != by_phase.end() && it->second.am == v.at("AM") && it->second.pm() == v.at("PM") &&
                        it->second.pm_latch == v.at("PMlock");
        out.line(ok, join(row));
    }
}

// Step timing for every LFRQ: the first AM changes, the 256th, the number of changes,
// the first 16 phase changes, when the register passes 256, and the steps in the run.
void check_rates(const measured_file &, const table &t, tally &out) {
    recording_intf intf;
    opm::ym2151 chip(intf);
    for (const auto &row : t.rows) {
        const long lfrq = number(row[0]);
        start(chip, setup_writes(t.header, {{"LFRQ", lfrq}}));
        uint8_t am = chip.lfo_am_latch();
        uint8_t phase = uint8_t(chip.lfo_register());
        std::vector<long> am_changes;
        std::vector<std::string> raw;
        long t256 = -1, n = 0;
        for (; n < 4000000 && am_changes.size() < 256; ++n) {
            const lfo_sample s = next_lfo_sample(chip);
            if (s.am != am) {
                am_changes.push_back(n);
                am = s.am;
            }
            if (uint8_t(s.reg) != phase) {
                phase = uint8_t(s.reg);
                if (raw.size() < 16) raw.push_back(std::to_string(n) + ":" + std::to_string(phase));
            }
            if (t256 < 0 && s.reg >= 256) t256 = n;
        }
        raw.resize(16, "-1:-1");
        std::vector<std::string> got = {std::to_string(lfrq), std::to_string(lfrq >> 4), std::to_string(lfrq & 15)};
        for (size_t i = 0; i < 8; ++i) got.push_back(std::to_string(i < am_changes.size() ? am_changes[i] : -1));
        got.push_back(std::to_string(am_changes.size() >= 256 ? am_changes[255] : -1));
        got.push_back(std::to_string(am_changes.size()));
        got.insert(got.end(), raw.begin(), raw.end());
        got.push_back(std::to_string(t256));
        got.push_back(std::to_string(chip.lfo_register()));
        got.push_back(std::to_string(n));
        out.line(got == row, join(row) + "\n engine gives\n" + join(got));
    }
}

const measured_file files[] = {
    {"phase_steps.txt", check_increments, {"KC", "KF", "STEP"}, "0x40=0x01 0xC0=0x00 0x28=KC 0x30=KF<<2 0x38=0x00"},
    {"phase_steps_detune.txt",
     check_increments,
     {"KC", "KF", "DT1", "DT2", "STEP"},
     "0x40=DT1<<4|0x01 0xC0=DT2<<6 0x28=KC 0x30=KF<<2 0x38=0x00"},
    {"lfo/pm_steps.txt", check_increments, {"PMS", "KC", "KF", "PM", "STEP", "STEP_NEG0"}, nullptr},
    {"lfo/ams.txt", check_attenuation, {"AMS", "AM", "added", "level", "occurs"}, nullptr},
    {"lfo/lfo_wave_0.txt", check_change_runs, {"sample", "AM", "PM", "PMlock", "rawV", "phase"}, nullptr},
    {"lfo/lfo_wave_1.txt", check_change_runs, {"sample", "AM", "PM", "PMlock", "rawV", "phase"}, nullptr},
    {"lfo/lfo_wave_2.txt", check_change_runs, {"sample", "AM", "PM", "PMlock", "rawV", "phase"}, nullptr},
    {"lfo/lfo_wave_3.txt", check_change_runs, {"sample", "AM", "PM", "PMlock", "rawV", "phase"}, nullptr},
    {"lfo/lfo_wave_3_nfrq31.txt", check_change_runs, {"sample", "AM", "PM", "PMlock", "rawV", "phase"}, nullptr},
    {"lfo/lfo_depth.txt", check_change_runs, {"d", "sample", "AM", "PM", "PMlock", "phase"}, nullptr},
    {"lfo/lfo_depth_full.txt", check_settled, {"d", "phase", "AM", "PM", "PMlock"}, nullptr},
    {"lfo/lfo_rate.txt", check_rates, {}, nullptr},
};

struct measured : ::testing::TestWithParam<measured_file> {};

TEST_P(measured, every_line_matches) {
    if (!std::filesystem::is_directory(data_dir))
        GTEST_SKIP() << data_dir.string() << " is absent: the chip's measured tables are not checked";
    const measured_file &f = GetParam();
    table t;
    ASSERT_TRUE(load(f.name, t)) << "cannot read " << (data_dir / f.name).string();
    ASSERT_FALSE(t.rows.empty()) << f.name;
    tally result{f.name};
    f.check(f, t, result);
    std::printf("%s: %zu lines compared, %zu match\n", f.name, result.compared, result.matching);
    EXPECT_EQ(result.matching, result.compared) << f.name;
    EXPECT_GT(result.compared, 0u) << f.name;
}

std::string file_label(const ::testing::TestParamInfo<measured_file> &info) {
    std::string s = info.param.name;
    for (char &c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return s;
}

INSTANTIATE_TEST_SUITE_P(tables, measured, ::testing::ValuesIn(files), file_label);

} // namespace
