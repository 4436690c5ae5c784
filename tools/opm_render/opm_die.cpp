// Reading the die-model cases and rendering them with the engine's per-slot values.
#include "tools/opm_render/opm_die.h"

#include "platform/files.h"
#include "tools/opm_render/opm_script.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>

namespace opm_render {

namespace {

// A case's files: the scripts and cases.tsv are plain text, the outputs and traces gzip.
bool read_text(const std::string &path, std::string &text, std::string &error) {
    text.clear();
    std::string why;
    const bool gz = path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
    if (gz && plat::read_gzip(path, text, &why)) return true;
    std::vector<uint8_t> bytes;
    if (!gz && plat::read_file(path, 64u << 20, bytes, &why) == plat::read_status::ok) {
        text.assign(bytes.begin(), bytes.end());
        return true;
    }
    error = "cannot read " + path + ": " + why;
    return false;
}

bool whole_number(const std::string &word, uint64_t limit, uint64_t &value) {
    if (word.empty() || word.size() > 12 || word.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stoull(word);
    return value <= limit;
}

} // namespace

void trace_series::set(size_t n, int32_t value) {
    if (!runs.empty() && runs.back().from == n)
        runs.back().value = value;
    else
        runs.push_back({n, value});
}

// The run that holds at sample n; null before the first.
const trace_series::run *trace_series::run_at(size_t n) const {
    const auto after = std::upper_bound(runs.begin(), runs.end(), n, [](size_t x, const run &r) { return x < r.from; });
    return after == runs.begin() ? nullptr : &*std::prev(after);
}

int32_t trace_series::at(size_t n) const {
    const run *r = run_at(n);
    return r ? r->value : 0;
}

std::vector<int32_t> trace_series::values(size_t count) const {
    std::vector<int32_t> out(count);
    for (size_t n = 0; n < count; ++n) out[n] = at(n);
    return out;
}

size_t first_difference(const trace_series &a, const trace_series &b, size_t from, size_t end) {
    // Only where a run of either starts can the two come to differ.
    size_t n = from;
    auto ia = a.runs.begin(), ib = b.runs.begin();
    while (n < end) {
        if (a.at(n) != b.at(n)) return n;
        while (ia != a.runs.end() && ia->from <= n) ++ia;
        while (ib != b.runs.end() && ib->from <= n) ++ib;
        const size_t next = std::min(ia == a.runs.end() ? end : ia->from, ib == b.runs.end() ? end : ib->from);
        n = std::max(next, n + 1);
    }
    return end;
}

size_t run_start(const trace_series &s, size_t n) {
    const trace_series::run *r = s.run_at(n);
    return r ? r->from : 0;
}

bool read_cases(const std::string &dir, std::vector<die_case> &out, std::string &error) {
    std::string text;
    if (!read_text(dir + "/cases.tsv", text, error)) return false;
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) f.push_back(cell);
        uint64_t samples = 0, from = 0, reads = 0;
        // A name is a file name of the folder: printable, no path, no longer than a file name.
        const bool name_ok = !f.empty() && !f[0].empty() && f[0].size() <= 255 &&
                             std::all_of(f[0].begin(), f[0].end(), [](char ch) { return ch > ' ' && ch != 0x7f; }) &&
                             f[0].find('/') == std::string::npos;
        const bool printable = std::all_of(line.begin(), line.end(),
                                           [](char ch) { return ch == '\t' || (ch >= ' ' && ch != 0x7f) || ch < 0; });
        const bool status_row = f.size() == 3 && whole_number(f[2], 100000000, reads);
        if (!printable || !name_ok ||
            (!status_row && (f.size() != 6 || !whole_number(f[2], 100000000, samples) ||
                             !whole_number(f[3], samples, from) || f[5].find("..") != std::string::npos))) {
            error = dir + "/cases.tsv: line " + std::to_string(number) + " is not a case";
            return false;
        }
        if (status_row) {
            die_case c{f[0], f[1], "."};
            c.status_only = true;
            c.reads = size_t(reads);
            out.push_back(c);
            continue;
        }
        die_case c{f[0], f[1], f[5], size_t(samples), size_t(from), f[4] == "yes"};
        // "no: a write at sample W (reg 0xRR) reaches sample S of slot N ..."
        unsigned long at = 0, reg = 0, reached = 0;
        if (!c.reachable &&
            std::sscanf(f[4].c_str(), "no: a write at sample %lu (reg 0x%lx) reaches sample %lu", &at, &reg,
                        &reached) == 3 &&
            reached < at && at < samples) {
            c.written = size_t(at);
            c.reached = size_t(reached);
        }
        out.push_back(c);
    }
    return true;
}

// A whole number in the range of an int32_t, with an optional minus sign.
bool int32_word(const std::string &word, int32_t &value) {
    const bool minus = !word.empty() && word[0] == '-';
    uint64_t magnitude = 0;
    if (!whole_number(word.substr(minus ? 1 : 0), uint64_t(INT32_MAX) + (minus ? 1 : 0), magnitude)) return false;
    value = int32_t(minus ? -int64_t(magnitude) : int64_t(magnitude));
    return true;
}

// One integer per line, exactly `samples` of them.
bool read_output(const std::string &path, size_t samples, std::vector<int32_t> &out, std::string &error) {
    std::string text;
    if (!read_text(path, text, error)) return false;
    out.clear();
    out.reserve(samples);
    std::istringstream lines(text);
    std::string line;
    for (size_t number = 1; std::getline(lines, line); ++number) {
        std::istringstream words(line);
        std::string word, extra;
        int32_t v = 0;
        if (!(words >> word)) continue;
        if ((words >> extra) || !int32_word(word, v)) {
            error = path + ": line " + std::to_string(number) + " is not an integer";
            return false;
        }
        out.push_back(v);
    }
    if (out.size() != samples) {
        error = path + ": not " + std::to_string(samples) + " integers";
        return false;
    }
    return true;
}

// Sorts the windows and joins those that touch or overlap.
void join_windows(std::vector<sample_window> &w) {
    std::sort(w.begin(), w.end(), [](const sample_window &a, const sample_window &b) { return a.first < b.first; });
    std::vector<sample_window> out;
    for (const sample_window &x : w) {
        if (!out.empty() && x.first <= out.back().last + 1)
            out.back().last = std::max(out.back().last, x.last);
        else
            out.push_back(x);
    }
    w = std::move(out);
}

// NAME.skip: one window "FIRST LAST" a line, inside the case.
bool read_skip(const std::string &path, size_t samples, std::vector<sample_window> &out, std::string &error) {
    std::string text;
    if (!read_text(path, text, error)) return false;
    std::istringstream lines(text);
    std::string line;
    for (size_t number = 1; std::getline(lines, line); ++number) {
        std::istringstream words(line);
        std::string a, b, extra;
        if (!(words >> a)) continue;
        uint64_t first = 0, last = 0;
        if (!(words >> b) || (words >> extra) || !whole_number(a, samples, first) || !whole_number(b, samples, last) ||
            first > last || last >= samples) {
            error = path + ": line " + std::to_string(number) + " is not a window of the case's samples";
            return false;
        }
        out.push_back({size_t(first), size_t(last)});
    }
    return true;
}

// A case of per_slot/ without NAME.skip: the 3 samples before the boundary of every write.
bool windows_of_writes(const std::string &script, std::vector<sample_window> &out, std::string &error) {
    std::vector<command> cmds;
    if (!parse_script(script, cmds, error)) return false;
    uint64_t clocks = 0;
    for (const command &c : cmds) {
        clocks += c.clocks;
        const size_t at = size_t(clocks / 64);
        if (c.kind == command::write && at > 0) out.push_back({at >= 3 ? at - 3 : 0, at - 1});
    }
    return true;
}

// The rows of a case file of whole numbers: comment lines, then N numbers a line, each
// within its limit; `take` gets each row and says whether it follows the rows before.
template <size_t N, typename Take> bool read_rows(const std::string &path, const uint64_t (&limits)[N],
                                                  const char *what, std::string &error, Take &&take) {
    std::string text;
    if (!read_text(path, text, error)) return false;
    std::istringstream lines(text);
    std::string line;
    for (size_t number = 1; std::getline(lines, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        uint64_t row[N] = {};
        bool ok = true;
        for (size_t i = 0; i < N && ok; ++i) {
            std::string word;
            ok = (words >> word) && whole_number(word, limits[i], row[i]);
        }
        std::string extra;
        if (!ok || (words >> extra) || !take(row)) {
            error = path + ": line " + std::to_string(number) + " is not " + what;
            return false;
        }
    }
    return true;
}

// NAME.flags: a comment line, then "CLOCK A B IRQ" lines from clock 0 on, each at a
// later clock than the one before.
bool read_flags(const std::string &path, std::vector<flag_change> &out, std::string &error) {
    out.clear();
    const bool read =
        read_rows(path, {uint64_t(1) << 40, 1, 1, 1}, "a change of the flags", error, [&](const uint64_t(&r)[4]) {
            if (out.empty() ? r[0] != 0 : r[0] <= out.back().clock) return false;
            out.push_back({r[0], uint8_t(r[1]), uint8_t(r[2]), r[3] != 0});
            return true;
        });
    if (read && out.empty()) error = path + ": no flags";
    return read && !out.empty();
}

// NAME.status: a comment line, then "CLOCK STATUS IRQ" lines, one a read, in the order of
// their clocks; exactly `reads` of them where cases.tsv says how many.
bool read_status(const std::string &path, size_t reads, std::vector<status_read> &out, std::string &error) {
    out.clear();
    if (!read_rows(path, {uint64_t(1) << 40, 255, 1}, "a status read", error, [&](const uint64_t(&r)[3]) {
            if (!out.empty() && r[0] < out.back().clock) return false;
            out.push_back({r[0], uint8_t(r[1]), r[2] != 0});
            return true;
        }))
        return false;
    if (reads != SIZE_MAX && out.size() != reads) {
        error = path + ": not " + std::to_string(reads) + " reads";
        return false;
    }
    return true;
}

size_t first_status_difference(const std::vector<status_read> &a, const std::vector<status_read> &b) {
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i)
        if (i >= a.size() || i >= b.size() || a[i].clock != b[i].clock || a[i].status != b[i].status ||
            a[i].irq != b[i].irq)
            return i;
    return a.size();
}

size_t first_flag_difference(const std::vector<flag_change> &a, const std::vector<flag_change> &b) {
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i)
        if (i >= a.size() || i >= b.size() || a[i].clock != b[i].clock || a[i].a != b[i].a || a[i].b != b[i].b ||
            a[i].irq != b[i].irq)
            return i;
    return a.size();
}

bool read_case(const std::string &dir, const die_case &c, die_data &out, std::string &error, bool traces) {
    const std::string base = dir + "/" + c.folder + "/" + c.name;
    out.has_status = !plat::missing(base + ".status") || c.status_only;
    if (out.has_status && !read_status(base + ".status", c.status_only ? c.reads : SIZE_MAX, out.status, error))
        return false;
    if (c.status_only) {
        out.traces.assign(32, slot_series{});
        out.traced.assign(32, false);
        return read_text(base + ".txt", out.script, error);
    }
    if (!read_text(base + ".txt", out.script, error) ||
        !read_output(base + ".expected.gz", c.samples, out.expected, error))
        return false;
    out.skip.clear();
    if (!plat::missing(base + ".skip")) {
        if (!read_skip(base + ".skip", c.samples, out.skip, error)) return false;
    } else if (c.folder == "per_slot" && !windows_of_writes(out.script, out.skip, error)) {
        error = base + ".txt: " + error;
        return false;
    }
    join_windows(out.skip);
    out.has_flags = !plat::missing(base + ".flags");
    if (out.has_flags && !read_flags(base + ".flags", out.flags, error)) return false;
    if (!plat::missing(base + ".expected_r.gz")) {
        if (!read_output(base + ".expected_r.gz", c.samples, out.expected_r, error)) return false;
    } else {
        out.expected_r = out.expected;
    }
    out.traces.assign(32, slot_series{});
    out.traced.assign(32, false);
    // The longest cases come without traces.
    if (!traces || plat::missing(base + ".trace.gz")) return true;
    std::string text;
    if (!read_text(base + ".trace.gz", text, error)) return false;
    // Run-length coded: a value holds from its sample until the next line of its series,
    // which may not go back in time.
    std::vector<long> last_sample(32 * trace_kinds, -1);
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        std::istringstream words(line);
        std::string kind, sample_word, slot_word, value_word, extra;
        if (line.empty()) continue;
        words >> kind >> sample_word >> slot_word >> value_word;
        uint64_t sample_n = 0, slot_n = 0;
        int32_t value = 0;
        const bool fields = words && !(words >> extra) && whole_number(sample_word, c.samples, sample_n) &&
                            whole_number(slot_word, 31, slot_n) && int32_word(value_word, value);
        const long sample = long(sample_n), slot = long(slot_n);
        const size_t k = kind.size() == 1 ? std::string(trace_letters).find(kind[0]) : std::string::npos;
        trace_series *series = fields && k != std::string::npos ? &out.traces[size_t(slot)].v[k] : nullptr;
        if (!series || size_t(sample) >= c.samples || sample < last_sample[size_t(slot) * trace_kinds + k]) {
            error = base + ".trace.gz: line " + std::to_string(number) + " is not a trace line";
            return false;
        }
        last_sample[size_t(slot) * trace_kinds + k] = sample;
        // A series starts at sample 0 with its first value.
        series->set(series->runs.empty() ? 0 : size_t(sample), value);
        out.traced[size_t(slot)] = true;
    }
    return true;
}

namespace {

// The first sample from `from` on where left or right differs from the chip's output,
// leaving out the windows given, or where one of them has ended; the chip's length when
// none.
size_t first_difference_outside(const die_data &d, const std::vector<sample_window> &windows,
                                const std::vector<int32_t> &left, const std::vector<int32_t> &right, size_t from) {
    const size_t end = std::min({left.size(), right.size(), d.expected.size()});
    auto w = windows.begin();
    for (size_t n = from; n < end; ++n) {
        while (w != windows.end() && w->last < n) ++w;
        if (w != windows.end() && w->first <= n) {
            n = w->last;
            continue;
        }
        if (left[n] != d.expected[n] || right[n] != d.expected_r[n]) return n;
    }
    return left.size() == d.expected.size() && right.size() == d.expected.size() ? d.expected.size() : end;
}

} // namespace

size_t first_compared_difference(const die_data &d, const std::vector<int32_t> &left, const std::vector<int32_t> &right,
                                 size_t from) {
    return first_difference_outside(d, d.skip, left, right, from);
}

size_t first_difference_at_every_sample(const die_data &d, const std::vector<int32_t> &left,
                                        const std::vector<int32_t> &right) {
    return first_difference_outside(d, {}, left, right, 0);
}

bool render_case(const die_data &d, std::vector<int32_t> &left, std::vector<int32_t> &right, std::string &error,
                 std::vector<slot_series> *engine_traces, run_records records) {
    std::vector<command> cmds;
    if (!parse_script(d.script, cmds, error)) return false;
    left.clear();
    right.clear();
    if (engine_traces) engine_traces->assign(32, slot_series{});
    // The chip's output says how long the case is: a script that runs longer is refused
    // before anything is made.
    const uint64_t frames = script_frames(cmds);
    if (frames != d.expected.size() && !(d.expected.empty() && d.has_status)) {
        error = "the script makes " + std::to_string(frames) + " samples, the chip's output has " +
                std::to_string(d.expected.size());
        return false;
    }
    left.reserve(d.expected.size());
    right.reserve(d.expected.size());
    return render_frames(
        cmds, error,
        [&](const opm::ym2151 &chip, const opm::frame &f) {
            const size_t n = left.size();
            left.push_back(f.left);
            right.push_back(f.right);
            if (!engine_traces) return;
            for (uint32_t slot = 0; slot < 32; ++slot) {
                if (!d.traced[slot]) continue;
                const opm::slot_view v = chip.slot_values(slot);
                const int32_t values[trace_kinds] = {v.env, int32_t(v.inc), v.am, v.pm};
                for (int k = 0; k < trace_kinds; ++k) (*engine_traces)[slot].v[k].follow(n, values[k]);
            }
        },
        engine_traces != nullptr, records);
}

} // namespace opm_render
