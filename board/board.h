// The board record: both CPUs, their execute slots and scheduler, the video
// chips, the sound chips and streams, RAMs, ports, latches, screen timing and
// the persistent timers; its memory maps, frame run and state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/state_io.h"
#include "board/msm6295.h"
#include "board/rom_set.h"
#include "board/scheduler.h"
#include "board/sound_stream.h"
#include "board/ym2151_device.h"
#include "cpu/m68000/m68000.h"
#include "cpu/z80/z80_cpu.h"
#include "video/mzt1_video.h"

namespace krv {

// Timer and synchronisation ids as stored in board states.
enum board_timer_id : int32_t {
    timer_id_line_sync = line_sync_id,
    timer_id_audio = 10,
    timer_id_vblank = 11,
    timer_id_vblank_end = 12,
    timer_id_line0 = 13,
    timer_id_ym_a = 14,
    timer_id_ym_b = 15,
    timer_id_ym_mode_write = 20,
    timer_id_ym_check_irq = 21,
    timer_id_latch1 = 22,
    timer_id_latch2 = 23,
};

constexpr uint32_t board_audiocpu_clock = 3'579'545;
constexpr uint32_t board_ym_clock = 3'579'545;
constexpr uint32_t board_oki_clock = 1'000'000;
constexpr int64_t board_audio_period = 20'000'000'000'000'000;
constexpr int64_t board_quantum = attos_per_second / 60;
// Line 0 comes 22 lines (of 64 microseconds) after the vblank starts.
constexpr int64_t board_line0_delay = 22 * 64'000'000'000'000;
constexpr uint32_t board_state_format = 1;
constexpr uint32_t board_build_tag = 0x5946DDB4;

struct board {
    std::vector<float> audio_out;
    mzt1_video video;
    uint8_t render_enabled = 1;
    rom_image roms;
    scheduler sched;
    m68000_device maincpu;
    z80_cpu audiocpu;
    exec_slot maincpu_slot;
    exec_slot audiocpu_slot;
    ym2151_device ym;
    oki6295 oki;
    uint16_t work_ram[0x8000];
    uint16_t gfx_ram[0x18000];
    uint16_t regs_a[32];
    uint16_t regs_b[32];
    uint8_t z80_ram[0x800];
    uint8_t z80_bank = 0;
    uint8_t sound_latch1 = 0;
    uint8_t sound_latch2 = 0;
    uint32_t inputs = 0;
    uint8_t dip_a = 0xFF, dip_b = 0xFC, dip_c = 0x9F;
    uint8_t coin_lockout1 = 0, coin_lockout2 = 0;
    // Stream counters, the pending ADPCM rate and the unmixed samples.
    sound_streams streams;
    board_timer *audio_timer = nullptr;
    board_timer *ym_timer_a = nullptr;
    board_timer *ym_timer_b = nullptr;
    int64_t frame_period = 0, line_period = 0, pixel_period = 0, vblank_length = 0;
    board_time vblank_start_time{}, vblank_end_time{};
    board_timer *vblank_timer = nullptr;
    board_timer *vblank_end_timer = nullptr;
    board_timer *line0_timer = nullptr;
    uint64_t frame_count = 0;
    uint8_t frame_done = 0;

    board();
    ~board();
    board(const board &) = delete;
    board &operator=(const board &) = delete;

    bool attach_roms(int version, const char *path, std::string &message);
    void start();
    void reset();
    void reset_devices();
    static timer_cb sync_callback_for_id(int id, void **user);

    // Memory maps.
    uint16_t read16(uint32_t address, uint16_t mem_mask);
    void write16(uint32_t address, uint16_t data, uint16_t mem_mask);
    uint8_t z80_read(uint16_t address);
    void z80_write(uint16_t address, uint8_t data);
    uint8_t read_system_port() const;
    uint16_t read_player_port() const;
    uint8_t read_kick_port() const;
    // Gives the 68000 the host words of every page whose reads have no side
    // effect (program ROM, graphics and work RAM); the rest use the callback.
    void publish_read_pages();

    // Screen timing and the frame.
    board_time time_until_pos(int line, int pixel) const;
    void on_vblank();
    void on_vblank_end() {}
    void rearm_line0();
    // One video frame; false when the frame found no vblank within two frame periods, or
    // its time stood still.
    bool run_frame();

    // Sound streams.
    void update_ym_stream();
    void update_oki_stream();
    void mix_audio();
    void periodic_audio_update();

    // State.
    void save_state(std::vector<uint8_t> &out) const;
    bool state_compatible(const uint8_t *data, uint64_t len) const;
    // A refused load leaves the board exactly as it was.
    bool load_state(const uint8_t *data, uint64_t len);
    // Whether the payload loads, the board left exactly as it was either way.
    bool state_loads(const uint8_t *data, uint64_t len);

    // Static callbacks; all act on g_current_board.
    static void maincpu_run_cb(void *user);
    static void maincpu_set_line_cb(void *user, int32_t line, int32_t state);
    static void maincpu_reset_cb(void *user);
    static void audiocpu_run_cb(void *user);
    static void audiocpu_set_line_cb(void *user, int32_t line, int32_t state);
    static void audiocpu_reset_cb(void *user);
    static void ym_timer_cb(void *user, int32_t param);
    static void ym_irq_cb(void *user, int32_t level);
    static void ym_stream_cb(void *user);
    static void oki_stream_cb(void *user);
    static void oki_rate_cb(void *user, uint32_t rate);
    static void audio_timer_cb(void *user, int32_t param);
    static void vblank_cb(void *user, int32_t param);
    static void vblank_end_cb(void *user, int32_t param);
    static void line0_cb(void *user, int32_t param);
    static uint16_t read16_cb(void *user, uint32_t address, uint16_t mem_mask, const bus_callbacks *self);
    static void write16_cb(void *user, uint32_t address, uint16_t data, uint16_t mem_mask);
    static uint8_t z80_read_cb(void *user, uint16_t address);
    static void z80_write_cb(void *user, uint16_t address, uint8_t data);
    static void latch1_cb(void *user, int32_t value);
    static void latch2_cb(void *user, int32_t value);

private:
    bool load_payload(const uint8_t *data, uint64_t len);
    uint16_t read_main(uint32_t address);
    void write_main(uint32_t address, uint16_t data, uint16_t mask);
    uint16_t acknowledge_read(uint32_t a);
    uint16_t read_io(uint32_t a);
    void write_io(uint32_t a, uint16_t data, uint16_t mask);
    uint8_t read_sound(uint16_t address);
    void write_sound(uint16_t address, uint8_t data);
};

extern board *g_current_board;

} // namespace krv
