// The board: construction, start and reset, the two CPUs' memory maps and
// ports, screen timing with the vblank, the frame run and the sound streams.
#include "board/board.h"

#include <cstring>
#include <memory>

#include "board/versions.h"

namespace krv {

// Runs a 68000 and a Z80 under one scheduler, in simulated time, until a vblank closes the frame.
// CPU accesses go through compile-time page and port tables to ROM, RAM, video and sound chips,
// and 68000 sound commands reach the Z80 through latches set by the scheduler. ROMs have to be
// attached before a reset, which starts the video, rebuilds the scheduler with its timers, and
// then resets the devices; frames can run after that. The static callbacks ignore their user
// pointer and find the board through this global, so the board that runs must be the current one.
board *g_current_board = nullptr;

namespace {

// Construction and every start leave a slot like this until it is attached.
void clear_slot(exec_slot &s) {
    s = exec_slot{};
    s.suspend_bits = 2;
}

// Input-word bit behind each port bit, low bit first; -1 reads as 1.
constexpr int8_t system_bits[8] = {22, 23, 24, -1, 10, 21, 25, -1};
// The first entry is 3, so input bit 3 alone turns the player port from 0xFFFF into 0xFFFE.
constexpr int8_t player_bits[16] = {3, 2, 1, 0, 4, 5, 6, -1, 14, 13, 12, 11, 15, 16, 17, -1};
constexpr int8_t kick_bits[8] = {7, 8, 9, -1, 18, 19, 20, -1};

// Active low: a pressed input reads 0.
template <size_t N> uint32_t port_value(const int8_t (&bits)[N], uint32_t inputs) {
    uint32_t v = 0;
    // With input bit 22 alone set, the system port gives 0xFE: bit 0 drops, while bits 3 and 7
    // have no input and stay 1.
    for (size_t i = 0; i < N; ++i)
        if (bits[i] < 0 || !((inputs >> bits[i]) & 1)) v |= 1u << i;
    return v;
}

// Bits set in the mask come from the new data and the rest stay: old 0x1234, data 0xABCD and mask
// 0xFF00 give 0xAB34.
uint16_t merge(uint16_t old, uint16_t data, uint16_t mask) { return uint16_t((old & ~mask) | (data & mask)); }

} // namespace

board::board() {
    video.clear();
    render_enabled = 1;
    clear_slot(maincpu_slot);
    clear_slot(audiocpu_slot);
    std::memset(work_ram, 0, sizeof work_ram);
    std::memset(gfx_ram, 0, sizeof gfx_ram);
    std::memset(regs_a, 0, sizeof regs_a);
    std::memset(regs_b, 0, sizeof regs_b);
    std::memset(z80_ram, 0, sizeof z80_ram);
    // Room taken once here; run_frame empties the vector without giving its storage back, so short
    // frames need no allocation.
    audio_out.reserve(4096);
    g_current_board = this;
}

board::~board() {
    // A newer board may already have taken the global, and destroying the older one must not
    // detach it.
    if (g_current_board == this) g_current_board = nullptr;
}

bool board::attach_roms(int version, const char *path, std::string &message) {
    // The program region may move; the next start publishes it again.
    maincpu.clear_read_pages();
    // The pages are dropped before the load, so even a failed load leaves the CPU with no pointer
    // into a replaced program region.
    return load_rom_set(version, path, roms, message);
}

// Gives back the callback and user pointer that belong to a timer id, on the current board. The
// latch ids match those passed to synchronize in write_io, so the two must change together. An
// unknown id returns null and leaves *user untouched.
timer_cb board::sync_callback_for_id(int id, void **user) {
    board *b = g_current_board;
    switch (id) {
    case timer_id_ym_mode_write: *user = &b->ym; return &ym2151_device::deferred_mode_write;
    case timer_id_ym_check_irq: *user = &b->ym; return &ym2151_device::deferred_check_interrupts;
    case timer_id_latch1: *user = b; return &latch1_cb;
    case timer_id_latch2: *user = b; return &latch2_cb;
    default: return nullptr;
    }
}

// Wires the whole board again from nothing: timers, both CPU slots, chips and streams. It reads
// clocks and data pointers from roms, so it has to run again after a new ROM set is attached. It
// does not reset the CPUs; reset_devices does that afterwards.
void board::start() {
    g_current_board = this;
    // The old scheduler frees every timer it owned.
    std::destroy_at(&sched);
    std::construct_at(&sched);

    // Timer pointers from an earlier start died with the old scheduler, so each one is allocated
    // anew in this method.
    audio_timer = sched.alloc_timer(&audio_timer_cb, this, timer_id_audio);
    audio_timer->adjust({0, board_audio_period}, 0, {0, board_audio_period});

    clear_slot(maincpu_slot);
    maincpu_slot.attach(&sched, "maincpu", version_by_index(roms.version)->maincpu_clock);
    // The slot points at the CPU's own counter, so scheduler and CPU core work on one value and
    // nothing has to be copied between them.
    maincpu_slot.cycles_left = &maincpu.cycles_left;
    maincpu_slot.run = &maincpu_run_cb;
    maincpu_slot.set_line = &maincpu_set_line_cb;
    maincpu_slot.reset = &maincpu_reset_cb;
    maincpu.ack = {&exec_slot::acknowledge_cb, &maincpu_slot};
    maincpu.default_bus.read = &read16_cb;
    maincpu.default_bus.write = &write16_cb;
    maincpu.init();
    publish_read_pages();

    clear_slot(audiocpu_slot);
    audiocpu_slot.attach(&sched, "audiocpu", board_audiocpu_clock);
    audiocpu_slot.cycles_left = &audiocpu.cycles_left;
    audiocpu_slot.run = &audiocpu_run_cb;
    audiocpu_slot.set_line = &audiocpu_set_line_cb;
    audiocpu_slot.reset = &audiocpu_reset_cb;
    audiocpu.ack = {&exec_slot::acknowledge_cb, &audiocpu_slot};
    audiocpu.mem_read = &z80_read_cb;
    audiocpu.mem_write = &z80_write_cb;
    audiocpu.init();

    pixel_period = 125'000'000'000;
    line_period = 512 * pixel_period;
    frame_period = 262 * line_period;
    vblank_length = 38 * line_period;

    vblank_timer = sched.alloc_timer(&vblank_cb, this, timer_id_vblank);
    vblank_end_timer = sched.alloc_timer(&vblank_end_cb, this, timer_id_vblank_end);
    line0_timer = sched.alloc_timer(&line0_cb, this, timer_id_line0);
    vblank_start_time = {};
    // Time zero counts as the start of a vblank, the reference from which time_until_pos measures.
    vblank_end_time = {0, vblank_length};
    vblank_timer->adjust(time_until_pos(240, 0));
    line0_timer->adjust({0, board_line0_delay});

    ym_timer_a = sched.alloc_timer(&ym_timer_cb, this, timer_id_ym_a);
    ym_timer_b = sched.alloc_timer(&ym_timer_cb, this, timer_id_ym_b);

    // The chip's wake-up; the second timer of the builds before is never armed.
    ym.configure(&sched, board_ym_clock, ym_timer_a);
    // The chip hands this pointer back, but the board's own callbacks go through g_current_board
    // instead.
    ym.user = this;
    ym.irq = &ym_irq_cb;
    ym.stream_hook = &ym_stream_cb;

    oki.init(board_oki_clock, true);
    // A bare pointer into the vector, good until the sample region is loaded again.
    oki.rom = roms.oki.data();
    oki.rom_size = uint32_t(roms.oki.size());
    oki.user = this;
    oki.rate_changed = &oki_rate_cb;
    oki.flush = &oki_stream_cb;
    // The clock and flag repeat those given to oki.init, so the stream begins at the chip's rate;
    // later changes arrive through oki_rate_cb.
    streams.start(ym.sample_rate(), oki6295::rate_for(board_oki_clock, true));

    // Comes after both slots are attached, so that the list can take in both CPUs.
    sched.rebuild_exec_list();
    sched.quantum = board_quantum;
}

// Returns the board to power-on with the ROM set already attached. Inputs and DIP values are kept.
// The order matters: video gets its memory, start wires the maps, and only then are the CPUs
// reset.
void board::reset() {
    std::memset(work_ram, 0, sizeof work_ram);
    std::memset(z80_ram, 0, sizeof z80_ram);
    sound_latch1 = sound_latch2 = 0;
    coin_lockout1 = coin_lockout2 = 0;
    frame_count = 0;

    video.release();
    video.clear();
    // Video works on the board's own graphics RAM and register arrays, so these must live as long
    // as it is started.
    video.start(mzt1_video::find_config(version_by_index(roms.version)->set_name), roms.gfx.data(),
                uint32_t(roms.gfx.size()), gfx_ram, regs_a, regs_b);
    start();
    // A 68000 takes its stack pointer and first program address from the start of its memory map,
    // which start has just made readable.
    reset_devices();
}

// Needs the slots and callbacks that start installs. The line vectors are cleared last, since
// resetting the sound chips can still change an interrupt line.
void board::reset_devices() {
    maincpu_slot.post_reset();
    maincpu.reset();
    audiocpu_slot.post_reset();
    audiocpu.reset();
    ym.reset();
    oki.reset();
    z80_bank = 0;
    maincpu_slot.clear_line_vectors();
    audiocpu_slot.clear_line_vectors();
}

// ---- memory maps ----

uint8_t board::read_system_port() const { return uint8_t(port_value(system_bits, inputs)); }
uint16_t board::read_player_port() const { return uint16_t(port_value(player_bits, inputs)); }
uint8_t board::read_kick_port() const { return uint8_t(port_value(kick_bits, inputs)); }

namespace {

// A named range of bus addresses, first to last byte.
template <typename Kind> struct named_range {
    // Both ends are included: a range holding one address has first equal to last.
    uint32_t first, last;
    Kind kind;
};

// What each block of 2^Shift bytes of a window of the bus holds, built from
// named ranges when the program is compiled (a range that splits a block,
// leaves the window or overlaps another does not compile). Addresses outside
// the window hold kind 0: nothing.
template <typename Kind, uint32_t Base, uint32_t Blocks, unsigned Shift> struct address_table {
    Kind kind[Blocks] = {};

    template <size_t N> constexpr explicit address_table(const named_range<Kind> (&ranges)[N]) {
        constexpr uint32_t block_mask = (uint32_t(1) << Shift) - 1;
        for (const named_range<Kind> &r : ranges) {
            // Both ends must fall on block edges. With 64 KiB blocks, 0x900000 to 0x92FFFF passes
            // and fills blocks 0x90, 0x91 and 0x92; a range ending at 0x92FFFE would be refused.
            if (r.first < Base || r.last < r.first || ((r.first - Base) & block_mask) ||
                ((r.last + 1 - Base) & block_mask) || ((r.last - Base) >> Shift) >= Blocks)
                throw "a range that does not fit the table";
            for (uint32_t b = (r.first - Base) >> Shift; b <= (r.last - Base) >> Shift; ++b) {
                if (kind[b] != Kind{}) throw "overlapping ranges";
                kind[b] = r.kind;
            }
        }
    }
    constexpr Kind operator[](uint32_t address) const {
        const uint32_t block = (address - Base) >> Shift;
        // For an address below Base the subtraction wraps, so both tests come before the array is
        // indexed.
        return address >= Base && block < Blocks ? kind[block] : Kind{};
    }
};

// What each 64 KiB page of the 68000 bus holds; the maps dispatch on it.
enum main_page : uint8_t { page_none, page_rom, page_work_ram, page_gfx_ram, page_io };

// 64 KiB counted in 16-bit words.
constexpr uint32_t page_words = 0x8000;

constexpr named_range<main_page> main_ranges[] = {
    {0x000000, 0x3FFFFF, page_rom},
    {0x800000, 0x80FFFF, page_io},
    {0x900000, 0x92FFFF, page_gfx_ram},
    {0xFF0000, 0xFFFFFF, page_work_ram},
};
constexpr address_table<main_page, 0, bus_page_count, 16> main_pages{main_ranges};

// The 68000's I/O page. The single ports answer at their even address alone.
enum io_port : uint8_t {
    // Must stay the zero value: the tables start out zeroed, and a block no range covers keeps it.
    io_none,
    io_player,
    io_system,
    io_dip_a,
    io_dip_b,
    io_dip_c,
    io_coin,
    io_regs_a,
    io_regs_b,
    io_latch1,
    io_latch2
};

constexpr named_range<io_port> io_ranges[] = {
    {0x800000, 0x800007, io_player}, {0x800018, 0x800018, io_system}, {0x80001A, 0x80001A, io_dip_a},
    {0x80001C, 0x80001C, io_dip_b},  {0x80001E, 0x80001E, io_dip_c},  {0x800030, 0x800037, io_coin},
    {0x800100, 0x80013F, io_regs_a}, {0x800140, 0x80017F, io_regs_b}, {0x800180, 0x800187, io_latch1},
    {0x800188, 0x80018F, io_latch2},
};
// One entry per byte address, 0x800000 to 0x80018F. The rest of the I/O page lies outside the
// window and gives io_none.
constexpr address_table<io_port, 0x800000, 0x190, 0> io_ports{io_ranges};

// What each 2 KiB block of the Z80's bus holds.
enum sound_block : uint8_t { sound_none, sound_rom, sound_bank, sound_ram, sound_io };

// Blocks 0 to 15 are ROM, 16 to 23 the bank, 26 the RAM and 30 the ports; the gaps, such as 0xC000
// to 0xCFFF, read 0 and ignore writes.
constexpr named_range<sound_block> sound_ranges[] = {
    {0x0000, 0x7FFF, sound_rom},
    {0x8000, 0xBFFF, sound_bank},
    {0xD000, 0xD7FF, sound_ram},
    {0xF000, 0xF7FF, sound_io},
};
constexpr address_table<sound_block, 0, 32, 11> sound_blocks{sound_ranges};

// Program fetches test the ROM, the first range, before the table.
constexpr uint32_t sound_rom_end = sound_ranges[0].last + 1;
// read_sound skips the table below sound_rom_end, which is right only while the first range is ROM
// starting at zero.
static_assert(sound_ranges[0].first == 0 && sound_ranges[0].kind == sound_rom);

// The Z80's ports, one address each but the YM2151's two.
enum sound_port : uint8_t { port_none, port_ym, port_oki, port_bank, port_pin7, port_latch1, port_latch2 };

constexpr named_range<sound_port> port_ranges[] = {
    {0xF000, 0xF001, port_ym},   {0xF002, 0xF002, port_oki},    {0xF004, 0xF004, port_bank},
    {0xF006, 0xF006, port_pin7}, {0xF008, 0xF008, port_latch1}, {0xF00A, 0xF00A, port_latch2},
};
constexpr address_table<sound_port, 0xF000, 0x10, 0> sound_ports{port_ranges};

} // namespace

// The whole 68000 read map; the callback and read16 share it inline.
inline uint16_t board::read_main(uint32_t address) {
    const uint32_t a = address & 0xFFFFFF;
    // Bits above the 24-bit bus mark an interrupt acknowledge, which must be told apart before
    // masking makes it look like work RAM.
    if (address >> 24) return acknowledge_read(a);
    switch (main_pages.kind[a >> 16]) {
    case page_rom: {
        const uint32_t w = a >> 1;
        // The ROM window is 4 MiB; words past the end of a smaller program read 0.
        return w < roms.maincpu.size() ? roms.maincpu[w] : 0;
    }
    case page_work_ram: return work_ram[(a & 0xFFFF) >> 1];
    case page_gfx_ram: return gfx_ram[(a - 0x900000) >> 1];
    case page_io: return read_io(a);
    default: return 0;
    }
}

inline void board::write_main(uint32_t address, uint16_t data, uint16_t mask) {
    const uint32_t a = address & 0xFFFFFF;
    switch (main_pages.kind[a >> 16]) {
    case page_work_ram: {
        uint16_t &w = work_ram[(a & 0xFFFF) >> 1];
        w = merge(w, data, mask);
        break;
    }
    case page_gfx_ram: {
        const uint32_t i = (a - 0x900000) >> 1;
        gfx_ram[i] = merge(gfx_ram[i], data, mask);
        // Video is told of the write as well as the RAM, with the same word index and mask. This
        // is why graphics RAM is published to the CPU for reading but not for writing.
        video.write_vram(i, data, mask);
        break;
    }
    case page_io: write_io(a, data, mask); break;
    default: break; // ROM and unmapped addresses
    }
}

// Address 0xFFFFF4 is level 2 and returns 26; 0xFFFFF8 is level 4 and returns 28.
uint16_t board::acknowledge_read(uint32_t a) {
    // Interrupt acknowledge of levels 1..7: autovector 24 + level.
    if (a < 0xFFFFF2) return 0;
    // Acknowledging any level drops both lines. A line left high would interrupt again as soon as
    // the handler lowered the CPU's mask.
    maincpu_slot.set_input_line(2, 0);
    maincpu_slot.set_input_line(4, 0);
    return uint16_t(24 + ((a - 0xFFFFF0) >> 1));
}

uint16_t board::read_io(uint32_t a) {
    switch (io_ports[a]) {
    case io_player: return read_player_port();
    // The 8-bit ports sit on the high half of the bus, and the unused low half reads as ones: port
    // value 0xFE is read as 0xFEFF.
    case io_system: return uint16_t(read_system_port() << 8 | 0xFF);
    case io_dip_a: return uint16_t(dip_a << 8 | 0xFF);
    case io_dip_b: return uint16_t(dip_b << 8 | 0xFF);
    case io_dip_c: return uint16_t(dip_c << 8 | 0xFF);
    case io_regs_b: return video.read_regs_b(int32_t((a - 0x800140) >> 1), read_kick_port());
    default: return 0;
    }
}

void board::write_io(uint32_t a, uint16_t data, uint16_t mask) {
    switch (io_ports[a]) {
    case io_coin:
        // True when the high byte takes part in the write. The lockout bits are there, so a write
        // to the low byte alone must leave them as they are.
        if (mask > 0xFF) {
            // The sense is inverted: a set bit releases the lockout.
            coin_lockout1 = (data & 0x400) ? 0 : 1;
            coin_lockout2 = (data & 0x800) ? 0 : 1;
        }
        break;
    case io_regs_a: video.write_regs_a((a - 0x800100) >> 1, data, mask); break;
    case io_regs_b: video.write_regs_b((a - 0x800140) >> 1, data, mask); break;
    case io_latch1: {
        // A word write of 0x1234 sends 0x34; a write to the high byte alone sends that byte
        // instead.
        const int32_t value = (mask & 0xFF) ? (data & 0xFF) : (data >> 8);
        // The two CPUs run in turns, so the latch changes through the scheduler, at a point where
        // they agree on the time, instead of in the middle of one CPU's slice.
        sched.synchronize(&latch1_cb, this, value, timer_id_latch1);
        break;
    }
    case io_latch2:
        // Unlike the first latch, this one ignores a write to the high byte alone.
        if (mask & 0xFF) sched.synchronize(&latch2_cb, this, data & 0xFF, timer_id_latch2);
        break;
    default: break; // the input ports and unmapped addresses
    }
}

uint16_t board::read16(uint32_t address, uint16_t) { return read_main(address); }
void board::write16(uint32_t address, uint16_t data, uint16_t mask) { write_main(address, data, mask); }

// Gives the 68000 direct pointers to pages that can be read without side effects. A null page
// falls back to read16_cb, so both paths must return the same words.
void board::publish_read_pages() {
    for (uint32_t p = 0; p < bus_page_count; ++p) {
        const uint16_t *words = nullptr;
        switch (main_pages.kind[p]) {
        case page_rom:
            // Only a page that lies wholly inside the ROM gets a pointer. A program of 0x100000
            // words fills pages 0x00 to 0x1F; a partly filled page goes through read_main, which
            // checks the end.
            if ((p + 1) * page_words <= roms.maincpu.size()) words = roms.maincpu.data() + p * page_words;
            break;
        case page_work_ram: words = work_ram; break;
        // Page 0x90 is the first of graphics RAM, so page 0x91 starts 0x8000 words in.
        case page_gfx_ram: words = gfx_ram + (p - 0x90) * page_words; break;
        default: break; // I/O and unmapped pages answer through the callback
        }
        maincpu.set_read_page(p, words);
    }
}

inline uint8_t board::read_sound(uint16_t address) {
    if (address < sound_rom_end) [[likely]]
        return address < roms.audiocpu.size() ? roms.audiocpu[address] : 0;
    switch (sound_blocks.kind[uint32_t(address) >> 11]) {
    case sound_bank: {
        // Banks of 16 KiB start at 0x10000 in the ROM: address 0x8123 with bank 1 reads offset
        // 0x14123.
        const size_t i = 0x10000 + size_t(z80_bank) * 0x4000 + (address - 0x8000);
        return i < roms.audiocpu.size() ? roms.audiocpu[i] : 0;
    }
    case sound_ram: return z80_ram[address - 0xD000];
    case sound_io: break;
    default: return 0;
    }
    // Reached by the I/O block alone; the other kinds have returned by now.
    switch (sound_ports[address]) {
    case port_ym: return ym.read(address & 1);
    case port_oki: return oki.read_status();
    case port_latch1: return sound_latch1;
    case port_latch2: return sound_latch2;
    default: return 0;
    }
}

inline void board::write_sound(uint16_t address, uint8_t data) {
    switch (sound_blocks.kind[uint32_t(address) >> 11]) {
    case sound_ram: z80_ram[address - 0xD000] = data; return;
    case sound_io: break;
    default: return; // ROM, bank and unmapped addresses
    }
    switch (sound_ports[address]) {
    case port_ym: ym.write(address & 1, data); break;
    case port_oki: oki.write_command(data); break;
    // One bit is kept, so the bank is 0 or 1 whatever the program writes.
    case port_bank: z80_bank = data & 1; break;
    case port_pin7: oki.set_pin7(data & 1); break;
    default: break;
    }
}

uint8_t board::z80_read(uint16_t address) { return read_sound(address); }
void board::z80_write(uint16_t address, uint8_t data) { write_sound(address, data); }

// ---- screen timing and the frame ----

board_time board::time_until_pos(int line, int pixel) const {
    int64_t target = int64_t(pixel) * pixel_period + int64_t((line + 22) % 262) * line_period;
    const board_time diff = board_time::sub(sched.now(), vblank_start_time);
    int64_t delta;
    // Collapses the difference to one signed count. Attoseconds stay positive in a negative time,
    // so -1 s plus 0.9 s means -0.1 s; anything further away is held to one second, which keeps
    // the arithmetic in 64 bits.
    if (diff.seconds == 0)
        delta = diff.attoseconds;
    else if (diff.seconds == -1)
        delta = diff.attoseconds - attos_per_second;
    else
        delta = diff.seconds > 0 ? attos_per_second : -attos_per_second;
    // A position less than half a pixel ahead counts as passed.
    if (delta + pixel_period / 2 >= target) target += frame_period;
    while (delta >= target) target += frame_period;
    return {0, target - delta};
}

void board::on_vblank() {
    const board_time now = sched.now();
    // Must be set before the timers are re-armed. With it equal to now, time_until_pos(240, 0)
    // finds the position just passed and returns one full frame period.
    vblank_start_time = now;
    vblank_end_time = board_time::add(now, {0, vblank_length});
    frame_count += 1;
    // Drawing comes before latch_sprites, so this picture does not use the sprites latched below.
    // With rendering off, the timing, interrupt and frame count go on unchanged.
    if (render_enabled) video.render_frame();
    if (!(maincpu_slot.next_suspend_bits & 0x53)) maincpu_slot.set_input_line(2, 1);
    video.latch_sprites();
    vblank_timer->adjust(time_until_pos(240, 0));
    vblank_end_timer->adjust(board_time::sub(vblank_end_time, now));
    // Ends the loop in run_frame once the current slice returns.
    frame_done = 1;
}

void board::rearm_line0() { line0_timer->adjust(time_until_pos(0, 0)); }

// Runs slices until a vblank has been handled. Returns false if none comes; the caller still gets
// the sound made so far.
bool board::run_frame() {
    g_current_board = this;
    // Whatever a state load or a reset did since, the CPU reads the board as it is.
    publish_read_pages();
    audio_out.clear();
    frame_done = 0;
    // A frame that finds no vblank within two frame periods cannot end, nor one whose time
    // stands still: slice after slice at one time, far more than timers due together make.
    constexpr int most_slices_at_one_time = 100;
    // Twice 16.768 ms, about 33.5 ms of simulated time, counted from the scheduler's base at
    // entry.
    const board_time limit = board_time::add(sched.base, {0, 2 * frame_period});
    board_time last = sched.base;
    int at_one_time = 0;
    bool ok = true;
    do {
        sched.timeslice();
        // Counts slices in a row that leave the base time where it was; any progress starts the
        // count again.
        at_one_time = sched.base == last ? at_one_time + 1 : 0;
        last = sched.base;
        // frame_done is tested first, so a vblank in the very slice that reaches a limit still
        // counts as a good frame.
        if (!frame_done && (!sched.sorted || limit <= sched.base || at_one_time > most_slices_at_one_time)) {
            ok = false;
            break;
        }
    } while (!frame_done);
    // Runs on failure too, bringing the sound up to the scheduler's present time.
    mix_audio();
    return ok;
}

// ---- sound streams ----

void board::update_ym_stream() { streams.update_ym(ym, sched.now()); }
void board::update_oki_stream() { streams.update_oki(oki, sched.now()); }
void board::mix_audio() { streams.mix(ym, oki, sched.now(), audio_out); }
void board::periodic_audio_update() { streams.periodic_update(ym, oki, sched.now(), audio_out); }

// ---- static callbacks ----

void board::maincpu_run_cb(void *) { g_current_board->maincpu.run(); }
// Called by the slot to pass a line change to the CPU core; board code raises lines on the slot,
// not on the core.
void board::maincpu_set_line_cb(void *, int32_t line, int32_t state) {
    g_current_board->maincpu.set_input(line, state);
}
void board::maincpu_reset_cb(void *) { g_current_board->maincpu.reset(); }
void board::audiocpu_run_cb(void *) { g_current_board->audiocpu.run(); }
void board::audiocpu_set_line_cb(void *, int32_t line, int32_t state) {
    g_current_board->audiocpu.set_input(line, state);
}
void board::audiocpu_reset_cb(void *) { g_current_board->audiocpu.reset(); }
// The chip's wake-up: its samples up to now, then its flags and line.
void board::ym_timer_cb(void *, int32_t) { g_current_board->ym.wake(); }
void board::ym_irq_cb(void *, int32_t level) { g_current_board->audiocpu_slot.set_input_line(0, level); }
void board::ym_stream_cb(void *) { g_current_board->update_ym_stream(); }
void board::oki_stream_cb(void *) { g_current_board->update_oki_stream(); }
// A write to the pin 7 port can change the chip's sample rate, and the stream has to follow it.
void board::oki_rate_cb(void *, uint32_t rate) { g_current_board->streams.oki_rate_changed(rate); }
void board::audio_timer_cb(void *, int32_t) { g_current_board->periodic_audio_update(); }
void board::vblank_cb(void *, int32_t) { g_current_board->on_vblank(); }
void board::vblank_end_cb(void *, int32_t) { g_current_board->on_vblank_end(); }
void board::line0_cb(void *, int32_t) { g_current_board->rearm_line0(); }
// The mask is ignored: a read returns the whole word whichever byte the CPU wants.
uint16_t board::read16_cb(void *, uint32_t address, uint16_t, const bus_callbacks *) {
    return g_current_board->read_main(address);
}
void board::write16_cb(void *, uint32_t address, uint16_t data, uint16_t mem_mask) {
    g_current_board->write_main(address, data, mem_mask);
}
uint8_t board::z80_read_cb(void *, uint16_t address) { return g_current_board->read_sound(address); }
void board::z80_write_cb(void *, uint16_t address, uint8_t data) { g_current_board->write_sound(address, data); }
// Runs when the scheduler reaches the synchronised write; until then the Z80 reads the previous
// value.
void board::latch1_cb(void *, int32_t value) { g_current_board->sound_latch1 = uint8_t(value); }
void board::latch2_cb(void *, int32_t value) { g_current_board->sound_latch2 = uint8_t(value); }

} // namespace krv
