// Script parsing and rendering with timers in chip clocks.
#include "tools/opm_render/opm_script.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace opm_render {

namespace {

// Largest wait, about five minutes of chip time, keeps a typo from filling the disk.
constexpr uint64_t max_wait_clocks = uint64_t(chip_clock) * 300;
constexpr uint64_t max_frames = (0xffffffffull - 44) / 4;

bool parse_number(const std::string &word, uint64_t &value) {
    if (word.empty() || word[0] == '-' || word[0] == '+') return false;
    int base = 10;
    const char *p = word.c_str();
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        base = 16;
        p += 2;
    }
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(p, &end, base);
    if (errno != 0 || end == p || *end != '\0') return false;
    value = v;
    return true;
}

// Records the chip's timers as chip-clock deadlines; busy never holds a write back.
struct render_intf final : opm::opm_interface {
    uint64_t now = 0;
    uint64_t deadline[2] = {UINT64_MAX, UINT64_MAX};
    void set_timer(uint32_t index, int32_t duration) override {
        deadline[index & 1] = duration < 0 ? UINT64_MAX : now + uint64_t(duration);
    }
};

} // namespace

uint64_t script_frames(const std::vector<command> &cmds) {
    uint64_t total = 0;
    for (const command &c : cmds) total += c.clocks;
    return total / 64;
}

namespace {

// A word of the script as a message quotes it: its start, where it runs long.
std::string quoted(const std::string &word) {
    constexpr size_t most = 24;
    return "'" + (word.size() <= most ? word : word.substr(0, most) + "...") + "'";
}

} // namespace

bool parse_script(const std::string &text, std::vector<command> &out, std::string &error) {
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.find('\0') != std::string::npos) {
            error = "line " + std::to_string(number) + ": a NUL byte";
            return false;
        }
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s);
        if (w.empty()) continue;
        auto fail = [&](const std::string &what) {
            error = "line " + std::to_string(number) + ": " + what;
            return false;
        };
        command c;
        if (w[0] == "w") {
            uint64_t reg = 0, value = 0;
            if (w.size() != 3) return fail("expected 'w REG VALUE'");
            if (!parse_number(w[1], reg) || reg > 0xff)
                return fail("register " + quoted(w[1]) + " is not a number from 0 to 0xff");
            if (!parse_number(w[2], value) || value > 0xff)
                return fail("value " + quoted(w[2]) + " is not a number from 0 to 0xff");
            c.kind = command::write;
            c.reg = uint8_t(reg);
            c.value = uint8_t(value);
        } else if (w[0] == "t") {
            if (w.size() != 2) return fail("expected 't CLOCKS'");
            if (!parse_number(w[1], c.clocks) || c.clocks > max_wait_clocks)
                return fail("clock count " + quoted(w[1]) + " is not a number from 0 to " +
                            std::to_string(max_wait_clocks));
            c.kind = command::wait;
        } else {
            return fail("unknown command " + quoted(w[0]) + " (use 'w REG VALUE' or 't CLOCKS')");
        }
        out.push_back(c);
    }
    return true;
}

namespace {

// The output frames the script makes; false when a WAV file cannot hold them.
bool count_frames(const std::vector<command> &cmds, uint64_t &frames, std::string &error) {
    frames = script_frames(cmds);
    if (frames <= max_frames) return true;
    error = "the script runs too long for a WAV file";
    return false;
}

// The frame loop, with the sink inlined where the caller's type is known. Frames are made
// in chunks that end where a write or a timer's overflow comes (the chip's output does
// not depend on where a host cuts its chunks), or one at a time where the sink looks at
// the chip after each frame.
template <bool PerFrame, typename Sink> void run_script(const std::vector<command> &cmds, Sink &&on_frame) {
    render_intf intf;
    opm::ym2151 chip(intf);
    chip.reset();
    uint64_t next_sample = 0; // chip clock of the next output frame
    opm::frame buf[opm::ym2151::max_frames];
    for (const command &c : cmds) {
        if (c.kind == command::write) {
            chip.write(0, c.reg);
            chip.write(1, c.value);
            continue;
        }
        const uint64_t end = intf.now + c.clocks;
        while (next_sample < end) {
            // The timers due by now expire at their own times, in the order they fall.
            for (;;) {
                const uint32_t i = intf.deadline[1] < intf.deadline[0];
                if (intf.deadline[i] > next_sample) break;
                intf.now = intf.deadline[i];
                intf.deadline[i] = UINT64_MAX;
                chip.engine_timer_expired(i);
            }
            intf.now = next_sample;
            // Up to the wait's end and the first frame a timer is due before.
            uint64_t until = std::min(end, next_sample + 64 * (PerFrame ? 1 : opm::ym2151::max_frames));
            for (const uint64_t due : intf.deadline) until = std::min(until, std::max(due, next_sample + 1));
            const auto count = uint32_t((until - next_sample + 63) / 64);
            chip.generate(buf, count);
            for (uint32_t n = 0; n < count; ++n) on_frame(chip, buf[n]);
            next_sample += 64 * uint64_t(count);
        }
        intf.now = end;
    }
}

} // namespace

bool render_frames(const std::vector<command> &cmds, std::string &error, const frame_sink &on_frame,
                   bool chip_each_frame) {
    uint64_t frames = 0;
    if (!count_frames(cmds, frames, error)) return false;
    if (chip_each_frame)
        run_script<true>(cmds, on_frame);
    else
        run_script<false>(cmds, on_frame);
    return true;
}

bool render_script(const std::vector<command> &cmds, std::vector<int16_t> &samples, std::string &error) {
    samples.clear();
    uint64_t frames = 0;
    if (!count_frames(cmds, frames, error)) return false;
    // Both channels of every frame, in one allocation.
    samples.reserve(size_t(2 * frames));
    run_script<false>(cmds, [&](const opm::ym2151 &, const opm::frame &f) {
        samples.push_back(int16_t(std::clamp(f.left, -32768, 32767)));
        samples.push_back(int16_t(std::clamp(f.right, -32768, 32767)));
    });
    return true;
}

} // namespace opm_render
