// The die-model cases: a folder's cases.tsv, each case's script, the chip's
// output and its per-slot traces, and a render of a case that records the
// engine's own per-slot values beside its output.
#pragma once

#include "opm/opm.h"
#include "tools/opm_render/opm_script.h"

#include <cstdint>
#include <string>
#include <vector>

namespace opm_render {

struct die_case {
    std::string name, family, folder;
    size_t samples = 0;
    size_t compare_from = 0;
    bool reachable = false; // the sample grid can hold the case
    // Beyond the grid: the boundary of the write the row names and the sample it reaches
    // before it (else both 0).
    size_t written = 0;
    size_t reached = 0;
    // A case of status reads alone (a cases.tsv of name, family and reads): its reference
    // is NAME.status, not the output.
    bool status_only = false;
    size_t reads = 0;
};

// Reads the rows of DIR/cases.tsv, in either form (name, family, samples, compare_from,
// reachable and folder; or name, family and reads); false with a reason when the file is
// missing or a row is malformed.
bool read_cases(const std::string &dir, std::vector<die_case> &out, std::string &error);

// The per-slot values a trace records: envelope attenuation, phase increment
// (20-bit units), AM latch and PM latch.
enum trace_kind : uint8_t { trace_env, trace_inc, trace_am, trace_pm, trace_kinds };
constexpr char trace_letters[trace_kinds + 1] = "eiap";

// One value of a slot through a case, run-length coded as the trace files hold it: from
// each run's sample on, the value holds until the next run. It takes as much as the
// changes, not as the samples, whatever length a case claims.
struct trace_series {
    struct run {
        size_t from;
        int32_t value;
    };
    std::vector<run> runs; // by sample; the first from 0

    // A value from sample n on: a new run, or the last one's value where it starts at n.
    void set(size_t n, int32_t value);
    // The engine's value at its next sample, n: a run only where it changes.
    void follow(size_t n, int32_t value) {
        if (runs.empty() || runs.back().value != value) set(n, value);
    }
    int32_t at(size_t n) const;
    const run *run_at(size_t n) const;
    // The samples 0 to count - 1, for small cases and tests.
    std::vector<int32_t> values(size_t count) const;
};

// The first sample in [from, end) where a and b differ, or end.
size_t first_difference(const trace_series &a, const trace_series &b, size_t from, size_t end);
// The sample at which s took the value it holds at n.
size_t run_start(const trace_series &s, size_t n);

// One slot's value of each kind.
struct slot_series {
    trace_series v[trace_kinds];
};

// Samples first to last (inclusive) that the comparison leaves out: where a write
// reaches the chip's output before its own boundary.
struct sample_window {
    size_t first, last;
};

struct die_data {
    std::string script;
    std::vector<int32_t> expected;                    // the chip's left output, one value per sample
    std::vector<int32_t> expected_r;                  // and its right output
    std::vector<slot_series> traces;                  // 32 slots, filled only for traced slots
    std::vector<bool> traced = std::vector<bool>(32); // slots the trace lists
    std::vector<sample_window> skip;                  // in order, apart from each other
    bool has_flags = false;                           // the case has NAME.flags:
    std::vector<flag_change> flags;                   // the timer flags and the interrupt line
    bool has_status = false;                          // the case has NAME.status:
    std::vector<status_read> status;                  // each status read of the script
};

// Reads NAME.txt and NAME.expected.gz of the case's folder under DIR, the right output
// from NAME.expected_r.gz where the case has one (else it equals the left), the windows
// the comparison leaves out, the flags of NAME.flags and the reads of NAME.status where
// the case has them and, with traces set, NAME.trace.gz where the case has one. A case
// of status reads alone has no output.
// The windows are NAME.skip's where the case has one; a case of per_slot/ without one
// leaves out the 3 samples before the boundary of every write of its script.
bool read_case(const std::string &dir, const die_case &c, die_data &out, std::string &error, bool traces = true);

// The first sample from `from` on, outside the case's windows, where left or right
// differs from the chip's output or one of them has ended; the chip's length when none.
size_t first_compared_difference(const die_data &d, const std::vector<int32_t> &left, const std::vector<int32_t> &right,
                                 size_t from);
// The same at every sample from the first, windows and compare_from left aside.
size_t first_difference_at_every_sample(const die_data &d, const std::vector<int32_t> &left,
                                        const std::vector<int32_t> &right);

// The first line where two records of the flags (or of the status reads) differ, or the
// length of the longer when one is the start of the other; `a.size()` when they are the
// same.
size_t first_flag_difference(const std::vector<flag_change> &a, const std::vector<flag_change> &b);
size_t first_status_difference(const std::vector<status_read> &a, const std::vector<status_read> &b);

// Renders the case's script; with engine_traces set, also the engine's per-slot values
// at each sample of the slots the chip's traces list, in the form of those traces, and
// with the records' pointers set the engine's flags and interrupt line in the form of
// NAME.flags and its status reads in the form of NAME.status.
bool render_case(const die_data &d, std::vector<int32_t> &left, std::vector<int32_t> &right, std::string &error,
                 std::vector<slot_series> *engine_traces = nullptr, run_records records = {});

} // namespace opm_render
