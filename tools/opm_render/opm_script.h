// The opm_render script: register writes, status reads and waits, parsed with
// line-numbered errors and rendered through the engine into 16-bit stereo frames.
#pragma once

#include "opm/opm.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace opm_render {

constexpr uint32_t chip_clock = 3579545;

struct command {
    enum kind_t : uint8_t { write, wait, read } kind = write;
    uint8_t reg = 0;
    uint8_t value = 0;
    uint64_t clocks = 0;
    uint32_t line = 0; // the script's line, from 1
};

// Parses the whole script; on a bad line returns false with "line N: ..." in error.
bool parse_script(const std::string &text, std::vector<command> &out, std::string &error);

// The output frames the commands make: one per 64 clocks of their waits.
uint64_t script_frames(const std::vector<command> &cmds);

// A change of the timer flags or the interrupt line, from the script clock on.
struct flag_change {
    uint64_t clock;
    uint8_t a, b;
    bool irq;
};

// The flags' changes in the form of a case's NAME.flags: a comment line, then
// "CLOCK A B IRQ" a line.
std::string flags_text(const std::vector<flag_change> &flags);

// What a status read of the script saw: the status byte and the interrupt line.
struct status_read {
    uint64_t clock;
    uint8_t status;
    bool irq;
};

// The reads in the form of a case's NAME.status: a comment line, then "CLOCK STATUS IRQ"
// a line.
std::string status_text(const std::vector<status_read> &reads);

// A write of the script that the chip lost: the line that wrote it, the line whose access
// took its place (its address or its data byte) and how many clocks after the lost write's
// address that access came.
struct lost_write {
    uint32_t line, by_line;
    bool by_address;
    uint64_t clocks_later;
};

// What is lost, in the order of the script: one line a write, then why.
std::string lost_text(const std::vector<lost_write> &lost);

// What a run records beside the output, where the pointers are set: the flags and the
// interrupt line (their state at clock 0, then each change up to the script's end,
// stamped at the clock where it is first seen), each status read and the writes lost.
struct run_records {
    std::vector<flag_change> *flags = nullptr;
    std::vector<status_read> *reads = nullptr;
    std::vector<lost_write> *lost = nullptr;
};

// Runs the commands on a fresh chip; samples are interleaved left, right. Fails when the
// output would not fit a WAV file.
bool render_script(const std::vector<command> &cmds, std::vector<int16_t> &samples, std::string &error,
                   run_records records = {});

// Runs the commands on a fresh chip and hands each frame, unclamped, to on_frame
// together with the chip as it stands after the frame; unless chip_each_frame is set,
// the chip as it stands after the chunk the frame was made in.
using frame_sink = std::function<void(const opm::ym2151 &chip, const opm::frame &f)>;
bool render_frames(const std::vector<command> &cmds, std::string &error, const frame_sink &on_frame,
                   bool chip_each_frame = true, run_records records = {});

} // namespace opm_render
