// Board tests: construction and reset, the 68000 and Z80 memory maps with
// their lanes and the interrupt acknowledge, screen timing and the vblank.
#include "tests/board/board_fixture.h"

#include <algorithm>
#include <iterator>

namespace krv {
namespace {

using board_map = test::board_fixture;

// The ids come back in the order of the scheduler's timer array, so a comparison against a fixed
// list catches a timer that is added twice, lost or moved.
std::vector<int32_t> timer_ids() {
    std::vector<int32_t> ids;
    for (const board_timer *t : g_board->sched.timers) ids.push_back(t->id);
    return ids;
}

// The pending synchronisations of the sorted list as (id, param).
std::vector<std::pair<int32_t, int32_t>> pending_syncs() {
    std::vector<std::pair<int32_t, int32_t>> out;
    // The list also holds the board's own permanent timers, which the temporary flag filters out.
    // Its order is kept, so callers can check the order in which requests will fire.
    for (const board_timer *t = g_board->sched.sorted; t; t = t->next)
        if (t->temporary) out.emplace_back(t->id, t->param);
    return out;
}

TEST_F(board_map, reset_builds_six_timers_once) {
    const std::vector<int32_t> expect = {10, 11, 12, 13, 14, 15};
    EXPECT_EQ(timer_ids(), expect);
    g_board->reset();
    // The second further reset shows that the timers are reused however often the board is reset,
    // since a rebuild would append another six ids.
    g_board->reset();
    EXPECT_EQ(timer_ids(), expect);
    // Being in the array is not enough: a timer must also be linked on the sorted or the inactive
    // list. A timer linked twice or dropped from both changes this count.
    int listed = 0;
    for (board_timer *head : {g_board->sched.sorted, g_board->sched.inactive})
        for (board_timer *t = head; t; t = t->next) ++listed;
    EXPECT_EQ(listed, 6);
    EXPECT_EQ(g_board->vblank_timer->expire, (board_time{0, 16'768'000'000'000'000}));
    EXPECT_EQ(g_board->line0_timer->expire, (board_time{0, 1'408'000'000'000'000}));
    EXPECT_EQ(g_board->sched.quantum, 16'666'666'666'666'666);
    // The exact comparison of doubles holds because dividing by 64, a power of two, loses no bits.
    EXPECT_EQ(g_board->streams.ym_rate, 3579545 / 64.0);
    EXPECT_EQ(g_board->streams.oki_clock.rate, 7575u);
    void *user = nullptr;
    for (int id : {1, 19, 24}) EXPECT_EQ(board::sync_callback_for_id(id, &user), nullptr) << id;
    EXPECT_EQ(board::sync_callback_for_id(22, &user), &board::latch1_cb);
    EXPECT_EQ(user, g_board);
}

// Reset divides the fields in two: the inputs and DIP switches keep their values, while the sound
// latches and work RAM go back to zero.
TEST_F(board_map, reset_keeps_inputs_and_dips) {
    g_board->inputs = 0x123;
    g_board->dip_b = 0x42;
    g_board->sound_latch1 = 9;
    g_board->work_ram[5] = 7;
    g_board->reset();
    EXPECT_EQ(g_board->inputs, 0x123u);
    EXPECT_EQ(g_board->dip_b, 0x42);
    EXPECT_EQ(g_board->sound_latch1, 0);
    EXPECT_EQ(g_board->work_ram[5], 0);
}

// A set bit in inputs pulls a bit of the port word low, often at another position: input bit 0
// clears bit 3 (0xFFF7), and input bit 17 clears bit 14 (0xBFFF). Address 0x800006 answers like
// 0x800000. The row with mask 0xFF00 still expects 0xFF in the low byte, so a read returns the
// whole word whatever lane is asked for.
TEST_F(board_map, input_ports_are_active_low) {
    struct row {
        uint32_t inputs, address;
        uint16_t mask, value;
    } rows[] = {
        {0, 0x800000, 0xFFFF, 0xFFFF},
        {1u << 0, 0x800000, 0xFFFF, 0xFFF7},
        {1u << 0, 0x800006, 0xFFFF, 0xFFF7},
        {1u << 11, 0x800002, 0xFFFF, 0xF7FF},
        {1u << 17, 0x800000, 0xFFFF, 0xBFFF},
        {0, 0x800018, 0xFFFF, 0xFFFF},
        {1u << 22, 0x800018, 0xFFFF, 0xFEFF},
        {1u << 25, 0x800018, 0xFF00, 0xBFFF},
        {1u << 10 | 1u << 21, 0x800018, 0xFFFF, 0xCFFF},
        {0, 0x80001A, 0xFFFF, 0xFFFF},
        {0, 0x80001C, 0xFFFF, 0xFCFF},
        {0, 0x80001E, 0xFFFF, 0x9FFF},
        {0, 0x800008, 0xFFFF, 0},
    };
    for (const row &r : rows) {
        g_board->inputs = r.inputs;
        EXPECT_EQ(g_board->read16(r.address, r.mask), r.value) << std::hex << r.address << " " << r.inputs;
    }
    g_board->inputs = 0;
    EXPECT_EQ(g_board->read_kick_port(), 0xFF);
    g_board->inputs = 1u << 7 | 1u << 20;
    // 0xBE is 1011 1110 in binary, so the two inputs set above clear bits 0 and 6 of the port and
    // leave the others high.
    EXPECT_EQ(g_board->read_kick_port(), 0xBE);
}

TEST_F(board_map, byte_lanes_of_the_68000_bus) {
    // A byte read at an odd address is the word's low half, through the CPU's bus record.
    const bus_space &data = g_board->maincpu.data_space;
    // Input bit 22 makes this port word 0xFEFF. Its two bytes differ, so swapped lanes would show
    // in the two reads below.
    g_board->inputs = 1u << 22;
    EXPECT_EQ(data.read(0x800019, 0x00FF) & 0xFF, 0xFF);
    EXPECT_EQ(data.read(0x800018, 0xFF00) >> 8, 0xFE);
    // Work-RAM merges by lane.
    data.write(0xFF1000, 0x1234, 0xFFFF);
    // The byte stands on both halves of the data and the mask picks the lane: 0x1234 becomes
    // 0x12AB here, and the high-lane write below turns it into 0xCDAB. The word index is the byte
    // offset 0x1000 halved, 0x800.
    data.write(0xFF1001, 0xABAB, 0x00FF);
    EXPECT_EQ(g_board->work_ram[0x800], 0x12AB);
    data.write(0xFF1000, 0xCDCD, 0xFF00);
    EXPECT_EQ(g_board->work_ram[0x800], 0xCDAB);
    // Graphics RAM.
    data.write(0x92FFFE, 0x5555, 0xFFFF);
    // Graphics RAM starts at 0x900000, so 0x92FFFE is byte offset 0x2FFFE and word 0x17FFF, the
    // last of its three 64 KB pages.
    EXPECT_EQ(g_board->gfx_ram[0x17FFF], 0x5555);
    EXPECT_EQ(data.read(0x92FFFE, 0xFFFF), 0x5555);
    // ROM and MZT-A are not writable or readable.
    const uint16_t rom = data.read(0x000100, 0xFFFF);
    // Writing the complement means that a write which got through would change the word whatever
    // the ROM holds there.
    data.write(0x000100, uint16_t(~rom), 0xFFFF);
    EXPECT_EQ(data.read(0x000100, 0xFFFF), rom);
    EXPECT_EQ(rom, g_board->roms.maincpu[0x80]);
    data.write(0x800100, 0x9200, 0xFFFF);
    EXPECT_EQ(data.read(0x80013E, 0xFFFF), 0);
    EXPECT_EQ(data.read(0x500000, 0xFFFF), 0);
}

// Every page the board publishes reads, in both spaces, what the read map
// gives; the rest (I/O, unmapped) are left to the callback.
void expect_pages_read_the_map(const char *when) {
    const m68000_device &cpu = g_board->maincpu;
    int published = 0;
    for (uint32_t p = 0; p < bus_page_count; ++p) {
        // A page covers 64 KB and is an array of 16-bit words, or null where reads have to go
        // through the callback.
        const uint16_t *page = cpu.data_space.read_pages[p];
        EXPECT_EQ(page, cpu.program_space.read_pages[p]) << when << " page " << p;
        // CPU space must publish no page: an acknowledge read there also queues interrupt line
        // changes, which a direct memory read would skip.
        EXPECT_EQ(cpu.cpu_space.read_pages[p], nullptr) << when;
        if (!page) continue;
        ++published;
        // The offsets include the first and last word of the page, so a page pointer that is
        // shifted or too short shows at an edge.
        for (uint32_t offset : {0x0000u, 0x1234u, 0x8000u, 0xFFFEu}) {
            const uint32_t a = p << 16 | offset;
            EXPECT_EQ(page[offset >> 1], g_board->read16(a, 0xFFFF)) << when << " " << std::hex << a;
        }
    }
    EXPECT_EQ(published, 64 + 3 + 1) << when; // program ROM, graphics RAM, work RAM
    // Page 0x80 holds the I/O ports, whose values depend on the inputs and latches of the moment,
    // so no fixed memory can stand in for them.
    EXPECT_EQ(cpu.data_space.read_pages[0x80], nullptr) << when;
}

TEST_F(board_map, published_pages_follow_reset_writes_and_state_loads) {
    expect_pages_read_the_map("after the start");
    run(3);
    g_board->write16(0xFF1234, 0xBEEF, 0xFFFF);
    // A write to the high lane alone also has to appear in the published page, merged with the low
    // byte that was there.
    g_board->write16(0x92FFFE, 0x1357, 0xFF00);
    EXPECT_EQ(g_board->maincpu.data_space.fetch(0xFF1234, 0xFFFF), 0xBEEF);
    expect_pages_read_the_map("after writes");
    const std::vector<uint8_t> s = save();
    // The word is changed after the save, so 0xBEEF can come back below only if the load really
    // restores it and the pages show the restored RAM.
    g_board->write16(0xFF1234, 0x0000, 0xFFFF);
    ASSERT_TRUE(g_board->load_state(s.data(), s.size()));
    EXPECT_EQ(g_board->maincpu.program_space.fetch(0xFF1234, 0xFFFF), 0xBEEF);
    expect_pages_read_the_map("after a state load");
    run(1);
    expect_pages_read_the_map("after a frame");
    g_board->reset();
    EXPECT_EQ(g_board->maincpu.data_space.fetch(0xFF1234, 0xFFFF), 0);
    expect_pages_read_the_map("after a reset");
}

// The lockouts follow bits 10 and 11 inverted: a clear bit sets the lockout and a set bit releases
// it. So 0x0400 gives 0 and 1, and 0x0800 gives 1 and 0.
TEST_F(board_map, coin_control_needs_the_high_lane) {
    struct row {
        uint32_t address;
        uint16_t data, mask;
        uint8_t lock1, lock2;
    } rows[] = {
        {0x800030, 0x0000, 0xFFFF, 1, 1}, {0x800031, 0x0C0C, 0x00FF, 1, 1}, {0x800030, 0x0C00, 0xFFFF, 0, 0},
        {0x800036, 0x0800, 0xFF00, 1, 0}, {0x800034, 0x0400, 0xFFFF, 0, 1},
    };
    // The rows run in order on one board. The second writes 0x0C0C on the low lane, which would
    // release both lockouts if it counted, and expects the 1 and 1 that the first row left.
    for (const row &r : rows) {
        g_board->write16(r.address, r.data, r.mask);
        EXPECT_EQ(g_board->coin_lockout1, r.lock1) << std::hex << r.address << " " << r.data;
        EXPECT_EQ(g_board->coin_lockout2, r.lock2);
    }
}

TEST_F(board_map, sound_latches_wait_for_their_synchronisation) {
    g_board->write16(0x800180, 0x1212, 0x00FF); // odd byte: low lane
    g_board->write16(0x800180, 0x3434, 0xFF00); // even byte: high lane
    g_board->write16(0x800186, 0x5678, 0xFFFF); // word: low byte
    g_board->write16(0x800188, 0x9A9A, 0xFF00); // latch 2 high lane alone: nothing
    g_board->write16(0x80018A, 0x00BC, 0x00FF);
    const std::vector<std::pair<int32_t, int32_t>> expect = {{22, 0x12}, {22, 0x34}, {22, 0x78}, {23, 0xBC}};
    // The order matters as well as the content: latch 1 is asked for three times, and the last
    // request has to fire last for its value to stay.
    EXPECT_EQ(pending_syncs(), expect);
    EXPECT_EQ(g_board->sound_latch1, 0);
    // Firing the due timers by hand delivers the requests without running either CPU, so no sound
    // program can read or change the latches before the checks.
    g_board->sched.fire_timers();
    EXPECT_EQ(g_board->sound_latch1, 0x78);
    EXPECT_EQ(g_board->sound_latch2, 0xBC);
    EXPECT_EQ(g_board->z80_read(0xF008), 0x78);
    EXPECT_EQ(g_board->z80_read(0xF00A), 0xBC);
    EXPECT_TRUE(pending_syncs().empty());
}

// The first and last address of each I/O port and the addresses beside
// them: a port answers inside its range and nowhere else.
TEST_F(board_map, io_ports_end_at_their_range) {
    struct read_row {
        uint32_t address;
        uint16_t value;
    } reads[] = {
        {0x800006, 0xFFFF}, {0x800008, 0},      {0x800016, 0},      {0x800020, 0}, {0x800030, 0}, {0x800100, 0},
        {0x800172, 0x0401}, {0x800176, 0x00FF}, {0x80017E, 0xFFFF}, {0x800180, 0}, {0x80018E, 0}, {0x800190, 0},
    };
    for (const read_row &r : reads) EXPECT_EQ(g_board->read16(r.address, 0xFFFF), r.value) << std::hex << r.address;

    // The register index is the word offset into its block: 0x80013E is 0x3E bytes past 0x800100,
    // so register 31, and the next word, 0x800140, is register 0 of the second block.
    struct write_row {
        uint32_t address;
        int regs_a, regs_b; // the register index written, or -1
        bool coin;
        int32_t sync_id; // the latch synchronisation asked for, or 0
    } writes[] = {
        {0x80002E, -1, -1, false, 0},  {0x800030, -1, -1, true, 0},   {0x800036, -1, -1, true, 0},
        {0x800038, -1, -1, false, 0},  {0x8000FE, -1, -1, false, 0},  {0x800100, 0, -1, false, 0},
        {0x80013E, 31, -1, false, 0},  {0x800140, -1, 0, false, 0},   {0x80017E, -1, 31, false, 0},
        {0x800180, -1, -1, false, 22}, {0x800186, -1, -1, false, 22}, {0x800188, -1, -1, false, 23},
        {0x80018E, -1, -1, false, 23}, {0x800190, -1, -1, false, 0},
    };
    // Returns the lowest index at which the two register blocks differ, or -1 when they are equal.
    auto changed = [](const uint16_t(&before)[32], const uint16_t(&after)[32]) {
        for (int i = 0; i < 32; ++i)
            if (before[i] != after[i]) return i;
        return -1;
    };
    for (const write_row &w : writes) {
        uint16_t regs_a[32], regs_b[32];
        std::copy(std::begin(g_board->regs_a), std::end(g_board->regs_a), regs_a);
        std::copy(std::begin(g_board->regs_b), std::end(g_board->regs_b), regs_b);
        // A coin write leaves 0 or 1 here, so 7 is a marker that survives only if the write did
        // not reach the coin port.
        g_board->coin_lockout1 = 7;
        // The exclusive or guarantees that the data differs from register 0 of the first block, so
        // a write to it cannot pass unnoticed by storing the same value.
        g_board->write16(w.address, uint16_t(regs_a[0] ^ 0x0A5A), 0xFFFF);
        EXPECT_EQ(changed(regs_a, g_board->regs_a), w.regs_a) << std::hex << w.address;
        EXPECT_EQ(changed(regs_b, g_board->regs_b), w.regs_b) << std::hex << w.address;
        EXPECT_EQ(g_board->coin_lockout1 != 7, w.coin) << std::hex << w.address;
        const std::vector<std::pair<int32_t, int32_t>> syncs = pending_syncs();
        EXPECT_EQ(syncs.empty() ? 0 : syncs[0].first, w.sync_id) << std::hex << w.address;
        EXPECT_LE(syncs.size(), 1u);
        // Firing removes this row's request from the list, so the next row starts with no
        // synchronisation pending.
        g_board->sched.fire_timers();
    }
}

// The Z80's RAM, latches and ports beside the addresses they answer at.
TEST_F(board_map, z80_ports_end_at_their_address) {
    // The three values differ from each other and from zero, so an address that answers with a
    // neighbour's value is told apart from one that reads nothing.
    g_board->sound_latch1 = 0x11;
    g_board->sound_latch2 = 0x22;
    g_board->z80_ram[0] = 0x33;
    struct row {
        uint16_t address;
        uint8_t value;
    } rows[] = {
        {0xC000, 0}, {0xCFFF, 0},    {0xD000, 0x33}, {0xE000, 0}, {0xEFFF, 0}, {0xF007, 0}, {0xF008, 0x11},
        {0xF009, 0}, {0xF00A, 0x22}, {0xF00B, 0},    {0xF00C, 0}, {0xF800, 0}, {0xFFFF, 0},
    };
    for (const row &r : rows) EXPECT_EQ(g_board->z80_read(r.address), r.value) << std::hex << r.address;
    // Besides two direct neighbours, these include 0xF004 with address bit 4 or bit 11 set, so the
    // bank port must decode those bits and not repeat at such addresses.
    for (uint16_t a : {0xF003, 0xF005, 0xF014, 0xF804}) {
        g_board->z80_write(a, 1);
        EXPECT_EQ(g_board->z80_bank, 0) << std::hex << a;
    }
    // The same value at the right address does switch the bank, which shows that the writes above
    // were ignored because of their address.
    g_board->z80_write(0xF004, 1);
    EXPECT_EQ(g_board->z80_bank, 1);
}

TEST_F(board_map, interrupt_acknowledge_answers_the_autovector) {
    const bus_space &cpu = g_board->maincpu.cpu_space;
    // Address bits 1 to 3 carry the interrupt level and the answer is 24 plus that level: 0xFFFFF4
    // holds 2 and gives 26, 0xFFFFFE holds 7 and gives 31. Level 0 and addresses outside this
    // range read 0.
    EXPECT_EQ(cpu.read(0xFFFFF4, 0xFFFF), 26); // level 2
    const exec_slot &s = g_board->maincpu_slot;
    EXPECT_EQ(s.lines[2].queue_count, 1);
    EXPECT_EQ(s.lines[4].queue_count, 1);
    EXPECT_EQ(s.lines[2].queue[0], 0);
    EXPECT_EQ(cpu.read(0xFFFFFE, 0xFFFF), 31);
    EXPECT_EQ(cpu.read(0xFFFFF2, 0xFFFF), 25);
    EXPECT_EQ(cpu.read(0xFFFFF0, 0xFFFF), 0);
    EXPECT_EQ(cpu.read(0x000000, 0xFFFF), 0);
    // Only the first change of an empty queue asks for a delivery.
    EXPECT_EQ(pending_syncs().size(), 2u);
}

TEST_F(board_map, z80_map_with_bank_and_ram) {
    g_board->z80_write(0xF004, 1);
    EXPECT_EQ(g_board->z80_bank, 1);
    EXPECT_EQ(g_board->z80_read(0x8000), g_board->roms.audiocpu[0x14000]);
    // Value 2 selects bank 0 again, so bit 1 of the data is ignored. The window at 0x8000 shows 16
    // KB of ROM from 0x10000 plus 0x4000 times the bank, and so ends at 0x13FFF for bank 0.
    g_board->z80_write(0xF004, 2);
    EXPECT_EQ(g_board->z80_read(0x8000), g_board->roms.audiocpu[0x10000]);
    EXPECT_EQ(g_board->z80_read(0xBFFF), g_board->roms.audiocpu[0x13FFF]);
    EXPECT_EQ(g_board->z80_read(0x1234), g_board->roms.audiocpu[0x1234]);
    EXPECT_EQ(g_board->z80_read(0xF004), 0);
    g_board->z80_write(0xD7FF, 0x5A);
    EXPECT_EQ(g_board->z80_ram[0x7FF], 0x5A);
    EXPECT_EQ(g_board->z80_read(0xD7FF), 0x5A);
    EXPECT_EQ(g_board->z80_read(0xD800), 0);
    g_board->z80_write(0x0000, 0x11); // ROM: ignored
    EXPECT_EQ(g_board->z80_read(0x0000), g_board->roms.audiocpu[0]);
    g_board->z80_write(0xF006, 0);
    // The write leaves the new ADPCM rate waiting as a pending value. Going back to the rate in
    // use since reset, 7575, leaves 0, with no change pending.
    EXPECT_EQ(g_board->streams.pending_oki_rate, 6060u);
    g_board->z80_write(0xF006, 1);
    EXPECT_EQ(g_board->streams.pending_oki_rate, 0u);
}

TEST_F(board_map, time_until_screen_positions) {
    struct row {
        int64_t after_vblank; // now, relative to the vblank start
        int line, pixel;
        int64_t expect;
    } rows[] = {
        {0, 240, 0, 16'768'000'000'000'000},
        {0, 0, 0, 1'408'000'000'000'000},
        {1'408'000'000'000'000 - 60'000'000'000, 0, 0, 60'000'000'000 + 16'768'000'000'000'000},
        {1'408'000'000'000'000 - 70'000'000'000, 0, 0, 70'000'000'000},
        {1'408'000'000'000'000, 0, 0, 16'768'000'000'000'000},
        {0, 241, 3, 64'000'000'000'000 + 375'000'000'000},
    };
    for (const row &r : rows) {
        // The current time stays put and the vblank start is moved back instead, which gives the
        // same distance between them.
        g_board->vblank_start_time = board_time::sub(g_board->sched.base, {0, r.after_vblank});
        // Near time zero the subtraction goes below zero. The base is then moved to one second and
        // stays there for the later rows, which is harmless as they depend on the difference
        // alone.
        if (g_board->vblank_start_time.seconds < 0) {
            g_board->sched.base = {1, 0};
            g_board->vblank_start_time = board_time::sub(g_board->sched.base, {0, r.after_vblank});
        }
        EXPECT_EQ(g_board->time_until_pos(r.line, r.pixel), (board_time{0, r.expect}))
            << r.line << " " << r.after_vblank;
    }
}

TEST_F(board_map, frames_are_one_period_apart_and_raise_level_2) {
    constexpr int64_t period = 16'768'000'000'000'000;
    for (int n = 1; n <= 5; ++n) {
        ASSERT_TRUE(g_board->run_frame());
        EXPECT_EQ(g_board->frame_count, uint64_t(n));
        // The comparison is exact, so the frames must not pick up any rounding drift. Five periods
        // make 83.84 ms, so the seconds part stays 0 throughout.
        EXPECT_EQ(g_board->vblank_start_time, (board_time{0, n * period}));
        EXPECT_EQ(g_board->sched.base, g_board->vblank_start_time);
        EXPECT_EQ(g_board->line0_timer->expire, (board_time{0, n * period + 1'408'000'000'000'000}));
        EXPECT_EQ(g_board->vblank_end_timer->expire, (board_time{0, n * period + 2'432'000'000'000'000}));
        // The vblank queued the assertion of line 2; it fires in the same pass.
        EXPECT_EQ(g_board->maincpu_slot.lines[2].current_state, 1);
    }
}

TEST_F(board_map, suspended_main_cpu_gets_no_vblank_interrupt) {
    // The line is cleared first, so a 1 left from before cannot be mistaken for a new interrupt.
    g_board->maincpu_slot.lines[2].current_state = 0;
    g_board->maincpu_slot.next_suspend_bits |= 0x01;
    g_board->sched.suspends_pending = 1;
    const uint64_t before = g_board->maincpu_slot.total_cycles;
    // The frame still completes, because the vblank comes from a board timer and does not need the
    // main CPU to run.
    ASSERT_TRUE(g_board->run_frame());
    EXPECT_EQ(g_board->frame_count, 1u);
    EXPECT_EQ(g_board->maincpu_slot.lines[2].current_state, 0);
    // The queue must be empty too: an assertion left there would reach the CPU once it resumes.
    EXPECT_EQ(g_board->maincpu_slot.lines[2].queue_count, 0);
    EXPECT_EQ(g_board->maincpu_slot.total_cycles, before);
}

TEST_F(board_map, a_frame_without_vblank_stops_with_an_error) {
    g_board->vblank_timer->enable(false);
    char err[128] = {};
    int frames = 0;
    std::vector<int16_t> audio(2 * 2048);
    EXPECT_NE(adapter_run_frame(audio.data(), &frames, err, sizeof err), 0);
    EXPECT_NE(err[0], 0);
    // The frame has to give up in bounded time: at most two frame periods plus one scheduler
    // quantum of a sixtieth of a second, about 50.2 ms in all.
    EXPECT_LE(g_board->sched.base, (board_time{0, 2 * 16'768'000'000'000'000 + 16'666'666'666'666'666}));
}

// A board timer whose callback arms it again at its own expiry holds the board's time where
// it stands: each call of the scheduler fires it up to its bound and leaves the rest to the
// next slices, and the frame gives up after its bound of slices at one time, without its
// vblank, rather than running on for ever. The timer itself stops only far past both bounds.
// Once it stops, the next frame reaches its vblank.
TEST_F(board_map, a_timer_that_holds_the_time_still_ends_the_frame_without_its_vblank) {
    static constexpr uint64_t last_firing = 10'000'000;
    // The callback is a lambda without captures, so it can reach the counter and the timer only as
    // statics. They outlive the test, which is why both are set again below.
    static uint64_t fired;
    static board_timer *again;
    fired = 0;
    again = g_board->sched.alloc_timer(
        [](void *, int32_t) {
            if (++fired < last_firing) again->adjust({});
        },
        nullptr, 99);
    ASSERT_TRUE(g_board->run_frame());
    // Half a period after a vblank lies before the next one, so the timer stops the clock while
    // this frame's vblank is still to come.
    const board_time at = board_time::add(g_board->sched.base, {0, g_board->frame_period / 2});
    again->adjust({0, g_board->frame_period / 2});
    EXPECT_FALSE(g_board->run_frame());
    EXPECT_EQ(g_board->sched.base, at);
    EXPECT_GT(fired, 0u);
    EXPECT_LT(fired, last_firing) << "the time stood still until the timer itself stopped";
    EXPECT_EQ(g_board->frame_count, 1u);
    // The callback counts before it compares, so its next firing sees a number past the limit and
    // does not arm the timer again. This releases the time at once instead of after millions of
    // firings.
    fired = last_firing;
    EXPECT_TRUE(g_board->run_frame());
    EXPECT_EQ(g_board->frame_count, 2u);
}

TEST_F(board_map, frame_audio_fits_the_descriptor) {
    int16_t audio[2 * 2048];
    int frames = 0;
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(adapter_run_frame(audio, &frames, nullptr, 0), 0);
        // A 16.768 ms frame at 3579545 / 64 samples a second makes about 937.8 samples. The lower
        // limit leaves room for a few held over to the next frame, and the upper one is the size
        // of the buffer.
        EXPECT_GE(frames, 930);
        EXPECT_LE(frames, 2048);
        // Samples are interleaved left and right, and both channels must carry the same value.
        for (int k = 0; k < frames; ++k) ASSERT_EQ(audio[2 * k], audio[2 * k + 1]);
    }
}

} // namespace
} // namespace krv

namespace krv {
namespace {

// A board over a tiny hand-made program: the 68000 lowers its mask and waits
// in a branch loop; the level-2 handler returns at once.
class tiny_program : public ::testing::Test {
protected:
    board b;
    // Static because the bus callback is a plain function whose user pointer is the board, which
    // leaves it no way to reach the test object.
    static inline int acks = 0;

    static uint16_t counting_read(void *user, uint32_t address, uint16_t mask, const bus_callbacks *self) {
        // The bits above the 24-bit address tell an acknowledge from an ordinary read: 0xFFFFF4 is
        // also a work RAM address, and reads of it must not be counted.
        if ((address >> 24) && (address & 0xFFFFFF) == 0xFFFFF4) ++acks;
        return board::read16_cb(user, address, mask, self);
    }

    void SetUp() override {
        b.roms.version = 0;
        // The ROM is held as 16-bit words, so its size is halved, as are the byte addresses used
        // as indexes below. The fill is the 68000's NOP.
        b.roms.maincpu.assign(rom_maincpu_bytes / 2, 0x4E71);
        b.roms.gfx.assign(rom_gfx_bytes, 0);
        b.roms.audiocpu.assign(rom_audiocpu_bytes, 0); // the Z80 runs NOPs
        b.roms.oki.assign(rom_oki_bytes, 0);
        auto &p = b.roms.maincpu;
        p[0] = 0x00FF, p[1] = 0xFF00;                 // stack
        p[2] = 0x0000, p[3] = 0x0400;                 // start
        // The autovector for level 2 is vector 26, and 26 times 4 is 0x68.
        p[0x68 / 2] = 0x0000, p[0x6A / 2] = 0x0500;   // level-2 autovector
        // The 68000 comes out of reset with its interrupt mask at 7. This lowers it to 0 and stays
        // in supervisor mode, and without it the level-2 interrupt would never be taken.
        p[0x400 / 2] = 0x46FC, p[0x402 / 2] = 0x2000; // MOVE #$2000,SR
        p[0x404 / 2] = 0x60FE;                        // BRA.S *
        p[0x500 / 2] = 0x4E73;                        // RTE
        // The ROMs must be filled before this point, since the CPU starts from the stack and start
        // vectors in them.
        b.reset();
        b.maincpu.default_bus.read = &counting_read;
        // The counter outlives each test, so it has to start again from zero here.
        acks = 0;
    }
};

TEST_F(tiny_program, every_vblank_interrupt_is_acknowledged_once) {
    // Each frame ends at its vblank with the interrupt just raised, so 30 frames leave the last
    // one still waiting.
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(b.run_frame());
    // The interrupt raised at a vblank is taken in the next frame.
    EXPECT_EQ(acks, 29);
    EXPECT_EQ(b.frame_count, 30u);
    // The exception frame: the stacked SR held the lowered mask.
    EXPECT_EQ(b.work_ram[(0xFFFEFA & 0xFFFF) >> 1], 0x2000);
    EXPECT_EQ(b.maincpu_slot.lines[2].current_state, 1); // raised again by the last vblank
    // One more frame takes the interrupt that was waiting, which shows it was delayed and not
    // lost.
    ASSERT_TRUE(b.run_frame());
    EXPECT_EQ(acks, 30);
}

TEST_F(tiny_program, state_round_trip_mid_run) {
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(b.run_frame());
    std::vector<uint8_t> s, t;
    // The save falls just after a vblank, with a level-2 interrupt raised but not yet taken, so
    // the state has to carry that too.
    b.save_state(s);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(b.run_frame());
    b.save_state(t);
    // The load takes the board back from frame 12 to frame 7. The five frames run again must then
    // end in the same saved bytes, so anything that affects the run but is missing from the state
    // can show up as a difference.
    ASSERT_TRUE(b.load_state(s.data(), s.size()));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(b.run_frame());
    std::vector<uint8_t> u;
    b.save_state(u);
    EXPECT_TRUE(t == u);
}

} // namespace
} // namespace krv
