// The sound program on the Z80 core over a small model of its bus: a
// YM2151 that logs writes and runs timer A, an MSM6295 that logs commands,
// the latches and the ROM bank. It checks what the program plays.
#include "board/rom_set.h"
#include "cpu/z80/z80_cpu.h"
#include "platform/files.h"
#include "testroms/assets/testrom_assets.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Runs the sound program of set 1 on a Z80 core and judges it by what reaches the chips. The
// fixture loads the set, points the core's memory callbacks at the bus model and steps both in
// short slices. Reads fetch ROM, RAM, latches and timer status; writes go to RAM, the bank or one
// of two logs. The tests run for a number of cycles, then check RAM counters and logs. The clock
// `now` moves only between slices, so a write is stamped with the start of its slice.
struct sound_bus {
    const std::vector<uint8_t> *rom = nullptr;
    uint8_t ram[0x800] = {};
    uint8_t bank = 0, latch1 = 0, latch2 = 0, ym_addr = 0, ym_ctrl = 0, ym_status = 0;
    uint16_t timer_a = 0;
    int64_t next_tick = -1; // cycle of timer A's next overflow, -1 stopped
    int64_t now = 0;
    std::vector<std::pair<uint8_t, uint8_t>> ym_writes; // register, value
    std::vector<std::pair<int64_t, uint8_t>> oki_writes;

    static uint8_t read_cb(void *user, uint16_t a) {
        sound_bus &b = *static_cast<sound_bus *>(user);
        if (a < 0x8000) return (*b.rom)[a];
        // Two 0x4000-byte banks start at 0x10000 in the region, so address 0x8000 reads 0x10000
        // with bank 0 and 0x14000 with bank 1.
        if (a < 0xC000) return (*b.rom)[0x10000 + b.bank * 0x4000 + (a - 0x8000)];
        if (a >= 0xD000 && a < 0xD800) return b.ram[a - 0xD000];
        if (a == 0xF000 || a == 0xF001) return b.ym_status;
        if (a == 0xF002) return 0xF0; // every voice idle
        if (a == 0xF008) return b.latch1;
        if (a == 0xF00A) return b.latch2;
        return 0;
    }
    static void write_cb(void *user, uint16_t a, uint8_t v) {
        sound_bus &b = *static_cast<sound_bus *>(user);
        if (a >= 0xD000 && a < 0xD800)
            b.ram[a - 0xD000] = v;
        else if (a == 0xF000)
            b.ym_addr = v;
        else if (a == 0xF001)
            b.ym_write(v);
        else if (a == 0xF002)
            b.oki_writes.push_back({b.now, v});
        else if (a == 0xF004)
            b.bank = v & 1;
    }
    int64_t period() const { return 64 * (1024 - int64_t(timer_a)); }
    void ym_write(uint8_t v) {
        ym_writes.push_back({ym_addr, v});
        // The 10-bit timer value arrives in two writes: register 0x10 holds the upper eight bits,
        // 0x11 the lower two. 558 is 139 in 0x10 and 2 in 0x11, as 139 * 4 + 2 = 558.
        if (ym_addr == 0x10) timer_a = uint16_t((timer_a & 3) | v << 2);
        if (ym_addr == 0x11) timer_a = uint16_t((timer_a & ~3u) | (v & 3));
        if (ym_addr == 0x14) {
            if (v & 0x10) ym_status &= uint8_t(~1);
            // Only a stopped timer is started here. A handler that rewrites register 0x14 to clear
            // the flag keeps the load bit set, and restarting then would stretch each period by
            // the handler's delay.
            if ((v & 1) && next_tick < 0) next_tick = now + period();
            if (!(v & 1)) next_tick = -1;
            ym_ctrl = v;
        }
    }
    // The line is a level worked out from flag and enable bit, so it drops once the program clears
    // the flag.
    bool irq() const { return (ym_status & 1) && (ym_ctrl & 0x04); }
    uint16_t ram_word(uint16_t a) const { return uint16_t(ram[a - 0xD000] | ram[a - 0xD000 + 1] << 8); }
};

class sound_program : public testing::Test {
protected:
    void SetUp() override {
        std::string message;
        const std::string path = plat::join(KRV_TESTROM_DIR, "krvts.zip");
        ASSERT_TRUE(krv::load_rom_set(1, path.c_str(), image, message)) << message;
        // The bus keeps a pointer into the fixture's own image, so the image must stay loaded
        // while the core runs.
        bus.rom = &image.audiocpu;
        cpu.init();
        cpu.mem_read = sound_bus::read_cb;
        cpu.mem_write = sound_bus::write_cb;
        cpu.user = &bus;
        cpu.reset();
    }
    // Runs for `cycles` Z80 cycles, ticking timer A between short slices.
    void run_for(int64_t cycles) {
        const int64_t end = bus.now + cycles;
        while (bus.now < end) {
            int64_t slice = std::min<int64_t>(end - bus.now, 200);
            // Ending the slice at the overflow lets at most one tick fall in it. The floor of 1
            // keeps the loop moving if the overflow is already due.
            if (bus.next_tick >= 0) slice = std::min(slice, std::max<int64_t>(1, bus.next_tick - bus.now));
            cpu.cycles_left = int32_t(slice);
            cpu.run();
            // Subtracting what is left counts the cycles really spent; a negative remainder adds
            // the overshoot of the last instruction.
            bus.now += slice - cpu.cycles_left;
            if (bus.next_tick >= 0 && bus.now >= bus.next_tick) {
                bus.ym_status |= 1;
                // Stepping from the planned overflow, not from `now`, keeps late slices from
                // adding up to a slower rate.
                bus.next_tick += bus.period();
            }
            cpu.set_input(0, bus.irq() ? 1 : 0);
        }
    }
    // Counts writes to register 0x08 that key on all four operators (bits 3 to 6), from log index
    // `from` onwards. The low three bits are the channel: 0x7A keys on channel 2.
    size_t key_ons_since(size_t from, std::set<int> *channels = nullptr) const {
        size_t n = 0;
        for (size_t i = from; i < bus.ym_writes.size(); ++i)
            if (bus.ym_writes[i].first == 0x08 && (bus.ym_writes[i].second & 0x78) == 0x78) {
                ++n;
                if (channels) channels->insert(bus.ym_writes[i].second & 7);
            }
        return n;
    }
    krv::rom_image image;
    sound_bus bus;
    z80_cpu cpu;
};

constexpr int64_t z80_clock = 3579545;

TEST_F(sound_program, plays_the_tune_on_all_channels_and_the_drums_on_the_adpcm) {
    run_for(z80_clock * 4);
    EXPECT_EQ(bus.ram[0], 0x5A);
    EXPECT_EQ(bus.ram[0x0A], krv::testrom::bank0_marker);
    EXPECT_EQ(bus.ram[0x0B], krv::testrom::bank1_marker);
    EXPECT_EQ(bus.bank, 0);
    EXPECT_EQ(bus.timer_a, 558);
    // About 120 timer interrupts a second (counted from the end of set-up),
    // each counted once.
    const uint16_t irqs = bus.ram_word(krv::testrom::z80_timer_irqs);
    // With timer value 558 a period is 64 * 466 = 29824 cycles, so four seconds give 480
    // interrupts; the margin of 5 allows for set-up time.
    EXPECT_NEAR(irqs, 4 * z80_clock / bus.period(), 5);
    EXPECT_EQ(bus.ram_word(0xD013), 0) << "interrupts without timer A's flag";
    // 32 steps of 12 ticks: a whole pass of the tune and more.
    EXPECT_GE(bus.ram_word(0xD011), 32);
    std::set<int> channels;
    EXPECT_GT(key_ons_since(0, &channels), 100u);
    EXPECT_EQ(channels.size(), 8u);
    std::set<int> kc_channels;
    for (auto [reg, value] : bus.ym_writes)
        if (reg >= 0x28 && reg <= 0x2F) kc_channels.insert(reg - 0x28);
    EXPECT_EQ(kc_channels.size(), 8u);
    // ADPCM starts come in pairs: phrase select, then voice and attenuation.
    std::set<std::pair<int, int>> started; // phrase, voice
    for (size_t i = 0; i + 1 < bus.oki_writes.size(); ++i) {
        const uint8_t a = bus.oki_writes[i].second;
        if (a & 0x80) {
            const uint8_t voices = bus.oki_writes[i + 1].second >> 4;
            for (int v = 0; v < 4; ++v)
                if (voices & (1 << v)) started.insert({a & 0x7F, v});
            // Skips the second byte of the pair. For voice 3 it has bit 7 set as well and would
            // otherwise be taken for another phrase select.
            ++i;
        }
    }
    EXPECT_TRUE(started.count({1, 0})) << "kick on voice 0";
    EXPECT_TRUE(started.count({2, 1})) << "snare on voice 1";
    EXPECT_TRUE(started.count({3, 2})) << "chirp on voice 2";
}

TEST_F(sound_program, obeys_the_latch_commands) {
    run_for(z80_clock / 2);
    const size_t oki_before = bus.oki_writes.size();
    // Latch 1 carries the command and a changed latch 2 announces it. The core is not running
    // between the two assignments, so it sees both at once.
    bus.latch1 = 0x84; // phrase 4 on voice 3
    bus.latch2 = 1;
    run_for(z80_clock / 50);
    EXPECT_EQ(bus.ram_word(krv::testrom::z80_commands), 1);
    bool voice3 = false;
    for (size_t i = oki_before; i + 1 < bus.oki_writes.size(); ++i)
        if (bus.oki_writes[i].second == 0x84 && bus.oki_writes[i + 1].second == 0x81) voice3 = true;
    EXPECT_TRUE(voice3);

    bus.latch1 = 0x02; // stop: every channel keyed off, no more notes
    bus.latch2 = 2;
    run_for(z80_clock / 50);
    // Marks the log after the stop has had 20 ms to take effect, so notes keyed before it do not
    // count.
    const size_t ym_after_stop = bus.ym_writes.size();
    run_for(z80_clock);
    EXPECT_EQ(key_ons_since(ym_after_stop), 0u);
    EXPECT_EQ(bus.ram[0x0E], 0);

    bus.latch1 = 0x01; // restart from step 0
    bus.latch2 = 3;
    run_for(z80_clock / 2);
    EXPECT_GT(key_ons_since(ym_after_stop), 8u);
    EXPECT_EQ(bus.ram_word(krv::testrom::z80_commands), 3);
    // An unchanged latch 2 is not a new command.
    bus.latch1 = 0x02;
    run_for(z80_clock / 10);
    EXPECT_EQ(bus.ram_word(krv::testrom::z80_commands), 3);
}

} // namespace
