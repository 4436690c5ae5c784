// Script parsing and rendering with timers and status reads in chip clocks.
#include "tools/opm_render/opm_script.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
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

// What the chip took of the accesses: the take of each in their order, and each write on
// its way that a take lost, after the number of takes made by then.
struct take {
    bool address;
    uint8_t byte;
};
struct loss {
    size_t takes;
    uint8_t reg, value;
};

// Keeps the clock the chip asks to be woken at, counted from the reset, and where the
// writes lost are asked for, what the chip took.
struct render_intf final : opm::opm_interface {
    const opm::ym2151 *chip = nullptr;
    uint64_t wakeup = UINT64_MAX;
    bool tracing = false;
    std::vector<take> takes;
    std::vector<loss> losses;
    void set_wakeup(int64_t clock) override {
        wakeup = clock < 0 ? UINT64_MAX : 64 * chip->samples_made() + uint64_t(clock);
    }
    void bus_taken(bool address, uint8_t byte) override {
        if (tracing) takes.push_back({address, byte});
    }
    void write_lost(uint8_t reg, uint8_t value) override {
        if (tracing) losses.push_back({takes.size(), reg, value});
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
        c.line = uint32_t(number);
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
        } else if (w[0] == "r") {
            if (w.size() != 1) return fail("expected 'r' alone");
            c.kind = command::read;
        } else {
            return fail("unknown command " + quoted(w[0]) + " (use 'w REG VALUE', 'r' or 't CLOCKS')");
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

// One access of the bus: an address or a data byte, or a status read, and its line.
struct access {
    uint64_t clock;
    enum kind_t : uint8_t { address, data, read } kind;
    uint8_t value;
    uint32_t line;
};

// The script's accesses in the order of their clocks: each write's address at the script's
// clock and its data byte 4 clocks later, a read at its clock. At one clock a write's
// byte comes before a read; accesses of one kind keep the script's order.
std::vector<access> accesses_of(const std::vector<command> &cmds) {
    std::vector<access> out;
    uint64_t now = 0;
    for (const command &c : cmds) {
        if (c.kind == command::wait) {
            now += c.clocks;
        } else if (c.kind == command::read) {
            out.push_back({now, access::read, 0, c.line});
        } else {
            out.push_back({now, access::address, c.reg, c.line});
            out.push_back({now + 4, access::data, c.value, c.line});
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const access &a, const access &b) {
        return a.clock != b.clock ? a.clock < b.clock : (a.kind == access::read) < (b.kind == access::read);
    });
    return out;
}

// The cycle a slot, channel or key register's data byte taken at `cycle` lands at: the
// first from cycle + 2 on that is the register's own (the slot, the channel, 24 + the
// channel for a key write); -1 for a mode register, which lands whatever follows.
int64_t landing_cycle(uint8_t reg, uint8_t value, int64_t cycle) {
    int64_t own = 0, every = 32;
    if (reg >= 0x40)
        own = reg & 31;
    else if (reg >= 0x20)
        own = reg & 7, every = 8;
    else if (reg == 0x08)
        own = 24 + (value & 7);
    else
        return -1;
    const int64_t from = cycle + 2;
    return from + ((own - from) & (every - 1));
}

// The writes the chip lost, from what it took of the accesses (all but the reads, in their
// order): a write whose data byte went to another register than its own (the address latch
// held another byte by then: the next cycle's byte replaced its address, or another address
// came before its data byte), whose data byte was replaced, or whose landing a later access
// lost. An address of the same register loses nothing there, and mode registers land
// whatever follows. Nor is a write lost whose place the next data byte takes with the same
// value in the same register, landing at the cycle it was to land at (where the byte of a
// replaced write, or the landing an address lost, comes back as it was): a data byte of the
// same write again, or the next write's after its address.
void find_lost(const std::vector<access> &acc, const std::vector<take> &takes, const std::vector<loss> &losses,
               std::vector<lost_write> &out) {
    const size_t n = std::min(acc.size(), takes.size());
    std::map<uint32_t, size_t> address_at; // each line's address, by its line
    const auto lose = [&](size_t a, size_t by) {
        if (by < acc.size())
            out.push_back({acc[a].line, acc[by].line, acc[by].kind == access::address, acc[by].clock - acc[a].clock});
    };
    const auto cycle_of = [&](size_t k) { return int64_t(acc[k].clock + 1) >> 1; };
    // The first data byte taken from take k on and the address latch it writes through, which
    // holds `latch` until then; n where none comes.
    const auto next_data = [&](size_t k, uint8_t &latch) {
        for (; k < n && takes[k].address; ++k) latch = takes[k].byte;
        return k;
    };
    uint8_t address = 0; // the address latch as the takes so far left it
    // A write on its way: its register, its byte and the cycle its data byte was taken at.
    struct pending {
        uint8_t reg, value;
        int64_t at;
    };
    // Whether the first data byte from take k on (through the address latch as it stands)
    // writes w's byte to w's register, landing where w was to land, and lands a byte `wrong`
    // taken with w in its place no later than where it loses it.
    const auto rewritten = [&](size_t k, const pending &w, uint8_t wrong) {
        uint8_t latch = address;
        const size_t j = next_data(k, latch);
        const int64_t lands = landing_cycle(w.reg, w.value, w.at);
        if (j == n || latch != w.reg || takes[j].byte != w.value || lands < 0) return false;
        const int64_t d = cycle_of(j), instead = landing_cycle(w.reg, wrong, w.at);
        return landing_cycle(w.reg, w.value, d) == lands && instead >= d + 2;
    };
    // The data byte taken last into each register, whose write is on its way, and whether it
    // was its write's own byte in its own register (where not, the write is listed already, or
    // the byte's landing is one a write of the same value comes in place of).
    std::vector<size_t> writer(256, n);
    std::vector<uint8_t> own(n, 0);
    size_t next_loss = 0;
    for (size_t k = 0; k < n; ++k) {
        const take &t = takes[k];
        // The writes this take lost, but where the data byte it comes with writes them again.
        for (; next_loss < losses.size() && losses[next_loss].takes <= k + 1; ++next_loss) {
            const loss &l = losses[next_loss];
            const size_t d = writer[l.reg];
            if (d == n || takes[d].byte != l.value) continue;
            writer[l.reg] = n;
            if (own[d] && !rewritten(k, {l.reg, l.value, cycle_of(d)}, l.value)) lose(address_at[acc[d].line], k);
        }
        if (acc[k].kind == access::address) address_at[acc[k].line] = k;
        if (t.address) {
            address = t.byte;
            continue;
        }
        writer[address] = k;
        const auto found = address_at.find(acc[k].line);
        if (found == address_at.end()) continue;
        const size_t a = found->second;
        bool ok = true;
        if (address != acc[a].value) {
            // The access whose byte the latch holds: that of the last address taken, or the
            // next access's, which replaced it, unless that is this write's own byte.
            size_t j = k - 1;
            while (j > a && !takes[j].address) --j;
            const size_t by = takes[j].byte != acc[j].value && acc[j + 1].line != acc[a].line ? j + 1 : j;
            lose(a, by), ok = false;
        }
        if (ok && t.byte != acc[k].value) {
            // The byte written in place of this one lands nowhere where the next data byte
            // writes this one's again.
            if (!rewritten(k + 1, {address, acc[k].value, cycle_of(k)}, t.byte)) lose(a, k + 1);
            ok = false;
        }
        own[k] = ok;
    }
}

// The frame loop, with the sink inlined where the caller's type is known. Each access goes
// in at its clock. The chip's output runs output_delay samples behind its time, so it runs
// that much longer and the first frames, which hold no grid sample, are dropped. Frames
// are made in chunks that end where an access or a wake-up comes (the chip's output does
// not depend on where a host cuts its chunks), or one at a time where the sink looks at
// the chip after each frame. The flags are looked at after every wake-up and access, at
// its clock.
template <bool PerFrame, typename Sink>
void run_script(const std::vector<command> &cmds, Sink &&on_frame, const run_records &records) {
    render_intf intf;
    opm::ym2151 chip(intf);
    intf.chip = &chip;
    intf.tracing = records.lost != nullptr;
    chip.reset();
    const uint64_t frames = script_frames(cmds);
    uint64_t emitted = 0, skipped = 0, end = 0;
    for (const command &c : cmds) end += c.clocks;
    // The flags as the bus sees them up to the script's end, though the chip runs on to
    // hand out the last frames.
    end = (end + 1) & ~uint64_t(1);
    opm::frame buf[opm::ym2151::max_frames];
    std::vector<flag_change> *const flags = records.flags;
    const auto note_flags = [&](uint64_t clock) {
        if (!flags || clock > end) return;
        const flag_change f{clock, uint8_t(chip.status() & 1), uint8_t((chip.status() >> 1) & 1), chip.irq()};
        if (flags->empty() || flags->back().a != f.a || flags->back().b != f.b || flags->back().irq != f.irq)
            flags->push_back(f);
    };
    note_flags(0);
    // Makes the samples before `made`, waking the chip on the way.
    const auto make_to = [&](uint64_t made) {
        while (chip.samples_made() < made) {
            uint64_t until = made;
            if (intf.wakeup / 64 < until) until = intf.wakeup / 64;
            if (until == chip.samples_made()) {
                const uint64_t at = intf.wakeup;
                chip.wake(uint32_t(at - 64 * chip.samples_made()));
                note_flags(at);
                continue;
            }
            const auto count =
                uint32_t(std::min<uint64_t>(until - chip.samples_made(), PerFrame ? 1 : opm::ym2151::max_frames));
            chip.generate(buf, count);
            for (uint32_t n = 0; n < count; ++n) {
                if (skipped < opm::ym2151::output_delay)
                    ++skipped;
                else if (emitted < frames)
                    on_frame(chip, buf[n]), ++emitted;
            }
        }
    };
    // The wake-ups due by `clock` in the sample the chip stands at.
    const auto wake_to = [&](uint64_t clock) {
        while (intf.wakeup <= clock) {
            const uint64_t at = intf.wakeup;
            chip.wake(uint32_t(at - 64 * chip.samples_made()));
            note_flags(at);
        }
    };
    const std::vector<access> accesses = accesses_of(cmds);
    for (const access &a : accesses) {
        const uint64_t now = a.clock;
        make_to(now / 64);
        wake_to(now);
        const auto clock = uint32_t(now - 64 * chip.samples_made());
        if (a.kind == access::read) {
            const uint8_t status = chip.read(0, clock);
            if (records.reads) records.reads->push_back({now, status, chip.irq()});
        } else {
            chip.write(a.kind == access::data ? 1 : 0, a.value, clock);
        }
        note_flags(now);
    }
    // The script's time runs on to its last wait.
    make_to(frames + opm::ym2151::output_delay);
    if (records.lost) {
        std::vector<access> bus;
        for (const access &a : accesses)
            if (a.kind != access::read) bus.push_back(a);
        find_lost(bus, intf.takes, intf.losses, *records.lost);
    }
}

} // namespace

bool render_frames(const std::vector<command> &cmds, std::string &error, const frame_sink &on_frame,
                   bool chip_each_frame, run_records records) {
    uint64_t frames = 0;
    if (!count_frames(cmds, frames, error)) return false;
    if (chip_each_frame)
        run_script<true>(cmds, on_frame, records);
    else
        run_script<false>(cmds, on_frame, records);
    return true;
}

std::string flags_text(const std::vector<flag_change> &flags) {
    std::string out = "# clock A B irq: a status read at script clock >= CLOCK sees flag A (bit 0), flag B (bit 1), "
                      "the IRQ line\n";
    for (const flag_change &f : flags)
        out += std::to_string(f.clock) + " " + std::to_string(f.a) + " " + std::to_string(f.b) + " " +
               (f.irq ? "1" : "0") + "\n";
    return out;
}

std::string lost_text(const std::vector<lost_write> &lost) {
    if (lost.empty()) return {};
    std::string out = std::to_string(lost.size()) + (lost.size() == 1 ? " write" : " writes") +
                      " lost: the chip holds one address and one data byte, takes a byte a cycle after its "
                      "strobe and is busy 64 clocks after a data byte\n";
    constexpr size_t listed = 20;
    for (size_t i = 0; i < lost.size() && i < listed; ++i)
        out += "line " + std::to_string(lost[i].line) + ": lost: the " +
               (lost[i].by_address ? "address" : "data byte") + " of line " + std::to_string(lost[i].by_line) +
               " came " + std::to_string(lost[i].clocks_later) + (lost[i].clocks_later == 1 ? " clock" : " clocks") +
               " later\n";
    if (lost.size() > listed) out += "and " + std::to_string(lost.size() - listed) + " more\n";
    return out;
}

std::string status_text(const std::vector<status_read> &reads) {
    std::string out = "# CLOCK STATUS IRQ: each status read of the script, at its clock\n";
    for (const status_read &r : reads)
        out += std::to_string(r.clock) + " " + std::to_string(r.status) + " " + (r.irq ? "1" : "0") + "\n";
    return out;
}

bool render_script(const std::vector<command> &cmds, std::vector<int16_t> &samples, std::string &error,
                   run_records records) {
    samples.clear();
    uint64_t frames = 0;
    if (!count_frames(cmds, frames, error)) return false;
    // Both channels of every frame, in one allocation.
    samples.reserve(size_t(2 * frames));
    run_script<false>(
        cmds,
        [&](const opm::ym2151 &, const opm::frame &f) {
            samples.push_back(int16_t(std::clamp(f.left, -32768, 32767)));
            samples.push_back(int16_t(std::clamp(f.right, -32768, 32767)));
        },
        records);
    return true;
}

} // namespace opm_render
