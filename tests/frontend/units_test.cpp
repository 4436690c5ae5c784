// Table tests without a window: pacing, audio rules, the rewind ring, the PNG writer,
// screenshots' rotation, toasts' length, paths, folders, listing, the log and the atomic write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <malloc.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <vector>

#include "frontend/fe_ui.h"
#include "tests/frontend/fe_test_util.h"

// The file calls of the atomic write, seen in order while g_watch_files is set:
// these stand in for the C library's and pass every call on to the kernel.
static bool g_watch_files;
static std::vector<std::string> g_file_calls;

static std::string fd_path(int fd) {
    char link[64], out[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, out, sizeof out - 1);
    return n > 0 ? std::string(out, size_t(n)) : std::string("?");
}

extern "C" int fsync(int fd) {
    if (g_watch_files) g_file_calls.push_back("fsync " + fd_path(fd));
    return int(syscall(SYS_fsync, fd));
}

extern "C" int rename(const char *from, const char *to) {
    if (g_watch_files) g_file_calls.push_back(std::string("rename ") + from + " " + to);
    return int(syscall(SYS_rename, from, to));
}

namespace {

const double P = 1000.0 / 59.63740458015267;

TEST(Pacing, AccumulatorRule) {
    struct row {
        const char *name;
        double acc, elapsed;
        int display_sync;
        int frames;
        double acc_after;
    } rows[] = {
        {"display sync runs one", 3.0, 500.0, 1, 1, 3.0},
        {"below a period runs none", 0.0, 10.0, 0, 0, 10.0},
        {"one period due", 10.0, 10.0, 0, 1, 20.0 - P},
        {"two periods", 0.0, 2 * P + 1, 0, 2, 1.0},
        {"one-second stall: four frames, rest dropped", 0.0, 1000.0, 0, 4, 0.0},
        {"cap counts the old accumulator", P - 1, 4 * P, 0, 4, 0.0},
    };
    for (const row &r : rows) {
        double acc = r.acc;
        EXPECT_EQ(fe_pace_frames(&acc, r.elapsed, P, r.display_sync, nullptr, nullptr), r.frames) << r.name;
        EXPECT_NEAR(acc, r.acc_after, 1e-9) << r.name;
    }
    // A game that stops during the pass ends the frames.
    int calls = 0;
    double acc = 0;
    auto stop_after_two = [](void *u) { return ++*static_cast<int *>(u) < 2 ? 1 : 0; };
    EXPECT_EQ(fe_pace_frames(&acc, 1000.0, P, 0, stop_after_two, &calls), 2);
    EXPECT_EQ(calls, 2);
    EXPECT_NEAR(acc, 2 * P, 1e-9);
}

// The window and the frame a window manager draws around it stay inside the
// display's room; a room too small for 320 x 240 lowers the least size.
TEST(WindowFit, WindowAndFrameStayInsideTheRoom) {
    const fe_window_frame none{0, 0, 0, 0}, titled{20, 1, 5, 1};
    // clang-format off
    struct row {
        const char *what;
        SDL_Rect room;
        fe_window_frame frame;
        int x, y, w, h;
        fe_window_box want;
    } rows[] = {
        {"left full screen at the room's far corner", {0, 0, 1024, 768}, titled, 128, 96, 896, 672, {127, 91, 896, 672, 320, 240}},
        {"inside already", {0, 0, 1024, 768}, titled, 65, 68, 896, 672, {65, 68, 896, 672, 320, 240}},
        {"above and left of the room", {0, 0, 1024, 768}, titled, -50, 5, 640, 480, {1, 20, 640, 480, 320, 240}},
        {"larger than the room", {0, 0, 1024, 768}, titled, 300, 300, 1195, 896, {1, 20, 1022, 743, 320, 240}},
        {"smaller than the least size", {0, 0, 1024, 768}, none, 10, 8, 299, 224, {10, 8, 320, 240, 320, 240}},
        {"a 320 x 240 display, no frame", {0, 0, 320, 240}, none, 10, 8, 299, 224, {0, 0, 320, 240, 320, 240}},
        {"a 320 x 240 display with a frame", {0, 0, 320, 240}, titled, 10, 8, 320, 240, {1, 20, 318, 215, 318, 215}},
        {"a panel above the room", {0, 30, 1920, 1050}, none, 360, 0, 1195, 896, {360, 30, 1195, 896, 320, 240}},
        {"a second display", {1920, 0, 1280, 1024}, titled, 3000, 500, 896, 672, {2303, 347, 896, 672, 320, 240}},
        {"a frame wider than the room", {0, 0, 100, 80}, {50, 60, 50, 60}, 5, 5, 320, 240, {60, 50, 1, 1, 1, 1}},
    };
    // clang-format on
    for (const row &r : rows) {
        fe_window_box b = fe_fit_window(r.room, r.frame, r.x, r.y, r.w, r.h);
        EXPECT_EQ(b.x, r.want.x) << r.what;
        EXPECT_EQ(b.y, r.want.y) << r.what;
        EXPECT_EQ(b.w, r.want.w) << r.what;
        EXPECT_EQ(b.h, r.want.h) << r.what;
        EXPECT_EQ(b.min_w, r.want.min_w) << r.what;
        EXPECT_EQ(b.min_h, r.want.min_h) << r.what;
        // Wherever the room can hold it, the frame's outside edges are in it.
        if (r.room.w >= r.frame.left + r.frame.right + 1 && r.room.h >= r.frame.top + r.frame.bottom + 1) {
            EXPECT_GE(b.x - r.frame.left, r.room.x) << r.what;
            EXPECT_GE(b.y - r.frame.top, r.room.y) << r.what;
            EXPECT_LE(b.x + b.w + r.frame.right, r.room.x + r.room.w) << r.what;
            EXPECT_LE(b.y + b.h + r.frame.bottom, r.room.y + r.room.h) << r.what;
        }
    }
}

TEST(Pacing, Sleep) {
    struct row {
        int vsync, idle;
        double acc;
        int ms;
    } rows[] = {{1, 1, 0, 8}, {0, 1, 0, 8}, {1, 0, 0, 0}, {0, 0, 0, 15}, {0, 0, 14.0, 1}, {0, 0, 15.0, 0}};
    for (const row &r : rows)
        EXPECT_EQ(fe_pace_sleep_ms(r.vsync, r.idle, P, r.acc), r.ms) << r.vsync << r.idle << r.acc;
}

TEST(Audio, BufferGainAndDropRules) {
    const int lat[][2] = {{16, 256},  {23, 256},  {24, 512},   {43, 512},   {44, 1024}, {64, 1024},
                          {87, 1024}, {88, 2048}, {171, 2048}, {172, 4096}, {250, 4096}};
    for (const auto &l : lat) EXPECT_EQ(fe_audio_buffer_frames(l[0]), l[1]) << l[0];
    EXPECT_EQ(fe_audio_gain(80, 0), 204);
    EXPECT_EQ(fe_audio_gain(100, 0), 256);
    EXPECT_EQ(fe_audio_gain(50, 0), 128);
    EXPECT_EQ(fe_audio_gain(100, 1), 0);
    const int16_t samples[] = {32767, -32768, 1, -1, 1234};
    for (int16_t s : samples) {
        EXPECT_EQ(fe_audio_scale(s, 256), s);
        EXPECT_EQ(fe_audio_scale(s, 0), 0);
        EXPECT_EQ(fe_audio_scale(s, 128), int16_t(s >> 1));
    }
    const int rate = 2 * 48000 * 2;
    EXPECT_FALSE(fe_audio_should_drop(32256, rate, 64));
    EXPECT_TRUE(fe_audio_should_drop(32257, rate, 64));
    EXPECT_FALSE(fe_audio_should_drop(0xffffffffu, 999, 64)); // below 1000 B/s never drops
}

TEST(Audio, UnderrunsAndDropsOnTheDummyDevice) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
    scratch_dir d;
    fake_app(d);
    g_fe.settings.latency_ms = 16;
    fe_open_audio();
    ASSERT_NE(g_fe.audio_device, 0u);
    std::vector<int16_t> buf(2048 * 2, 1000);
    // A flush on purpose (menu, rewind, loads) is no underrun, also after 120 frames.
    g_fe.frame_count = 121;
    fe_audio_flush();
    fe_push_audio(buf.data(), 938);
    EXPECT_EQ(g_fe.audio_underruns, 0u);
    EXPECT_GT(SDL_GetQueuedAudioSize(g_fe.audio_device), 0u);
    // A queue that the device has played empty is one.
    for (int i = 0; i < 400 && SDL_GetQueuedAudioSize(g_fe.audio_device) > 0; i++) SDL_Delay(5);
    ASSERT_EQ(SDL_GetQueuedAudioSize(g_fe.audio_device), 0u);
    fe_push_audio(buf.data(), 938);
    EXPECT_EQ(g_fe.audio_underruns, 1u);
    g_fe.frame_count = 100; // the first 120 frames of a game are not counted
    for (int i = 0; i < 400 && SDL_GetQueuedAudioSize(g_fe.audio_device) > 0; i++) SDL_Delay(5);
    fe_push_audio(buf.data(), 938);
    EXPECT_EQ(g_fe.audio_underruns, 1u);
    for (int i = 0; i < 40; i++) fe_push_audio(buf.data(), 938);
    EXPECT_GT(g_fe.audio_drops, 0u);
    EXPECT_LE(SDL_GetQueuedAudioSize(g_fe.audio_device), 2u * 192u * 36u + 16384u);
    fe_close_audio();
    SDL_Quit();
}

// A device that plays its buffer of 1024 frames at speed times 48 kHz, fed
// through the frontend's own queueing.
struct sim_device {
    double speed = 1;
    double now = 0, next_pull = -1;
    uint64_t queued = 0;
    int starved = 0; // pulls that found less than a whole buffer
    double level_sum = 0, level_min = 1e9, level_max = 0;
    long pulls = 0;
    void advance(double to) {
        const double bytes_per_ms = 48000 * 4 / 1000.0;
        for (; next_pull >= 0 && next_pull <= to; next_pull += 1024 / (48000 * speed)) {
            // What the device finds at each pull; the mean is taken half way
            // through the pull, as the level over time.
            double ms = double(queued) / bytes_per_ms;
            level_min = std::min(level_min, ms);
            level_max = std::max(level_max, ms);
            pulls++;
            starved += queued < 4096;
            queued -= std::min<uint64_t>(queued, 4096);
            level_sum += (ms + double(queued) / bytes_per_ms) / 2;
        }
        now = to;
    }
};
sim_device g_sim;
const fe_audio_sink g_sim_sink = {[](void *) { return uint32_t(g_sim.queued); },
                                  [](void *, const void *, uint32_t n) {
                                      g_sim.queued += n;
                                      if (g_sim.next_pull < 0)
                                          g_sim.next_pull = g_sim.now; // plays from the first sound on
                                  },
                                  [](void *) { g_sim.queued = 0; }, nullptr};

struct sim_result {
    double mean_ms, min_ms, max_ms;
    uint32_t drops, underruns;
    int starved;
    double ratio_lo, ratio_hi, pace_lo, pace_hi;
    double settled_pace_lo, settled_pace_hi, settled_ratio_lo, settled_ratio_hi; // after the first minute
};

// Ten minutes of the main loop at the game's rates on a 60 Hz display whose
// vsync waits: each pass asks the rate control for its pacing and runs frames
// as the loop does, with display sync one per pass, else by the accumulator.
sim_result simulate(double speed, int sync_hz, double seconds) {
    scratch_dir d;
    fake_app(d);
    g_fe.adapter_copy.sample_rate = 55930;
    g_fe.adapter_copy.frame_rate = 59.63740458015267;
    g_fe.settings.latency_ms = 64;
    g_fe.audio_spec.freq = 48000;
    g_fe.audio_spec.format = AUDIO_S16LSB;
    g_fe.audio_spec.channels = 2;
    g_fe.audio_spec.samples = 1024;
    g_fe.audio_stream = SDL_NewAudioStream(AUDIO_S16SYS, 2, 55930, AUDIO_S16LSB, 2, 48000);
    g_fe.audio_device = 1;
    fe_audio_set_sink(&g_sim_sink);
    g_sim = sim_device{};
    g_sim.speed = speed;
    static std::vector<int16_t> tone(4096 * 2);
    sim_result r{};
    r.ratio_lo = r.pace_lo = r.settled_pace_lo = r.settled_ratio_lo = 2;
    struct frame_ctx {
        double due = 0;
        long made = 0, phase = 0;
    } ctx;
    auto step = [](void *u) {
        frame_ctx &c = *static_cast<frame_ctx *>(u);
        c.due += 55930 / 59.63740458015267;
        int n = int(long(c.due) - c.made);
        c.made += n;
        for (int i = 0; i < n; i++, c.phase++)
            tone[size_t(i) * 2] = tone[size_t(i) * 2 + 1] = int16_t(8000 * std::sin(c.phase * 0.05));
        g_fe.frame_count++;
        fe_push_audio(tone.data(), n);
        return 1;
    };
    const double pass_ms = 1000.0 / 60, period = 1000.0 / g_fe.adapter->frame_rate;
    for (long pass = 0; pass * pass_ms < seconds * 1000; pass++) {
        g_sim.advance(pass * pass_ms / 1000);
        double pace = fe_audio_pacing(sync_hz);
        fe_pace_frames(&g_fe.pace_acc_ms, pass_ms * pace, period, sync_hz > 0, step, &ctx);
        const fe_audio_control &c = g_fe.audio_control;
        r.ratio_lo = std::min(r.ratio_lo, c.ratio);
        r.ratio_hi = std::max(r.ratio_hi, c.ratio);
        r.pace_lo = std::min(r.pace_lo, c.pace);
        r.pace_hi = std::max(r.pace_hi, c.pace);
        if (pass * pass_ms >= 60000) {
            r.settled_pace_lo = std::min(r.settled_pace_lo, c.pace);
            r.settled_pace_hi = std::max(r.settled_pace_hi, c.pace);
            r.settled_ratio_lo = std::min(r.settled_ratio_lo, c.ratio);
            r.settled_ratio_hi = std::max(r.settled_ratio_hi, c.ratio);
        }
    }
    r.mean_ms = g_sim.level_sum / double(g_sim.pulls);
    r.min_ms = g_sim.level_min;
    r.max_ms = g_sim.level_max;
    r.drops = g_fe.audio_drops;
    r.underruns = g_fe.audio_underruns;
    r.starved = g_sim.starved;
    fe_audio_set_sink(nullptr);
    SDL_FreeAudioStream(g_fe.audio_stream);
    g_fe.audio_stream = nullptr;
    g_fe.audio_device = 0;
    return r;
}

TEST(Audio, RateControlHoldsTheQueueWithADeviceOffByOnePercent) {
    struct row {
        const char *name;
        double speed;
        int sync_hz;
    } rows[] = {
        {"exact game rate, device 0.99x", 0.99, 0},          {"exact game rate, device 1.01x", 1.01, 0},
        {"exact game rate, device 1.003x", 1.003, 0},        {"display sync at 60 Hz, device 1.0x", 1.0, 60},
        {"display sync at 60 Hz, device 0.997x", 0.997, 60},
    };
    for (const row &w : rows) {
        sim_result r = simulate(w.speed, w.sync_hz, 600);
        std::printf("%-38s queue mean %.1f min %.1f max %.1f ms, drops %u, underruns %u, starved %d, "
                    "ratio %.5f..%.5f, pace %.5f..%.5f; after a minute ratio %.5f..%.5f, pace %.5f..%.5f\n",
                    w.name, r.mean_ms, r.min_ms, r.max_ms, r.drops, r.underruns, r.starved, r.ratio_lo, r.ratio_hi,
                    r.pace_lo, r.pace_hi, r.settled_ratio_lo, r.settled_ratio_hi, r.settled_pace_lo, r.settled_pace_hi);
        EXPECT_EQ(r.drops, 0u) << w.name;
        EXPECT_EQ(r.underruns, 0u) << w.name;
        EXPECT_EQ(r.starved, 0) << w.name;
        EXPECT_NEAR(r.mean_ms, 64, 4) << w.name;
        EXPECT_GE(r.ratio_lo, 0.995 - 1e-12) << w.name;
        EXPECT_LE(r.ratio_hi, 1.005 + 1e-12) << w.name;
        if (std::fabs(w.speed - 1) < 0.004) { // within the ratio's reach the game keeps its rate
            EXPECT_EQ(r.settled_pace_lo, 1.0) << w.name;
            EXPECT_EQ(r.settled_pace_hi, 1.0) << w.name;
        }
    }
}

// A snapshot block of 1,000 bytes that carries its tag. The allocator may
// hand out blocks of one size a least chunk (32 bytes) apart, far less than
// the half block the budgets below leave spare.
constexpr uint64_t block_bytes = 1000;
uint8_t *block_of(uint32_t tag) {
    uint8_t *b = static_cast<uint8_t *>(std::malloc(block_bytes));
    std::memcpy(b, &tag, 4);
    return b;
}

uint32_t tag_at(const fe_rewind_ring &r, int logical) {
    uint32_t t;
    std::memcpy(&t, r.entries[(r.head + logical) % r.capacity], 4);
    return t;
}

TEST(Rewind, RingAtCapacityAndOverBudget) {
    scratch_dir d;
    fake_app(d);
    g_fe.settings.rewind = 1;
    g_fe.settings.rewind_mb = 16;
    fe_rewind_make();
    fe_rewind_ring &r = g_fe.rewind;
    ASSERT_EQ(r.capacity, 4096);
    EXPECT_EQ(r.budget_bytes, 16ull << 20);
    const uint64_t tables = r.total_bytes; // what an empty ring holds
    EXPECT_GE(tables, 4096u * (sizeof(uint8_t *) + sizeof(uint64_t)));
    for (uint32_t i = 0; i < 4097; i++) fe_rewind_store(&r, block_of(i), block_bytes);
    EXPECT_EQ(r.count, 4096);
    EXPECT_EQ(tag_at(r, 0), 1u); // the oldest went first
    EXPECT_EQ(tag_at(r, 4095), 4096u);
    EXPECT_GE(r.total_bytes, tables + 4096u * block_bytes);

    // Within a budget of three and a half blocks, three stay; a lower limit holds at once.
    fe_rewind_make();
    fe_rewind_store(&r, block_of(0), block_bytes);
    const uint64_t one = r.total_bytes - tables; // what the allocator holds for a block
    EXPECT_GE(one, block_bytes);
    r.budget_bytes = tables + 3 * one + one / 2;
    for (uint32_t i = 1; i < 10; i++) fe_rewind_store(&r, block_of(i), block_bytes);
    EXPECT_EQ(r.count, 3);
    EXPECT_EQ(tag_at(r, 0), 7u);
    fe_rewind_set_budget(tables + one + one / 2);
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(tag_at(r, 0), 9u);
    EXPECT_LE(r.total_bytes, r.budget_bytes);

    fe_rewind_make();
    r.budget_bytes = tables + one / 2; // smaller than one snapshot: none is held over the limit
    for (uint32_t i = 0; i < 5; i++) fe_rewind_store(&r, block_of(i), block_bytes);
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.total_bytes, tables);
    fe_rewind_free();
    EXPECT_EQ(g_fe.rewind.entries, nullptr);

    g_fe.settings.rewind = 0;
    fe_rewind_make();
    EXPECT_EQ(g_fe.rewind.entries, nullptr); // rewind off: no ring
}

// A state as large as the board's (its packing bound is some 290 KB) of
// which the first 64 KB change from capture to capture and pack to about
// their own size, the rest zeros.
constexpr size_t big_state_bytes = 290000, big_state_varied = 64000;
uint32_t g_big_state_serial;

void *big_state(size_t *len) {
    uint8_t *b = static_cast<uint8_t *>(std::calloc(big_state_bytes, 1));
    if (!b) return nullptr;
    uint32_t x = 2463534242u + g_big_state_serial++ * 2654435761u;
    for (size_t i = 0; i < big_state_varied; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = uint8_t(x);
    }
    *len = big_state_bytes;
    return b;
}

// The bytes the allocator has handed out and not had back.
uint64_t heap_in_use() {
    struct mallinfo2 m = mallinfo2();
    return uint64_t(m.uordblks) + uint64_t(m.hblkhd);
}

// The memory limit is what the ring takes from the allocator, however small
// the snapshots pack: many captures of a known state leave the heap grown by
// no more than the limit, the ring counting at least what it holds, and
// full to within one snapshot of the limit (it is the limit that binds, not
// the ring's 4,096 entries).
TEST(Rewind, RingHoldsItsMemoryLimitAsTheAllocatorCountsIt) {
    scratch_dir d;
    fake_app(d);
    g_fe.adapter_copy.save_state = big_state;
    g_fe.settings.rewind = 1;
    g_fe.settings.rewind_mb = 16;
    const uint64_t limit = 16ull << 20;
    const uint64_t before = heap_in_use();
    fe_rewind_make();
    const fe_rewind_ring &r = g_fe.rewind;
    uint64_t largest = 0; // what the ring counts for its largest entry
    for (int i = 0; i < 400; i++) {
        fe_rewind_capture();
        ASSERT_GT(r.count, 0);
        largest = std::max(largest, r.sizes[(r.head + r.count - 1) % r.capacity]);
    }
    const uint64_t held = heap_in_use() - before;
    ASSERT_LT(r.count, 400) << "the limit must bind within the captures";
    EXPECT_GT(r.count, 100);
    EXPECT_LE(held, limit);
    EXPECT_LE(r.total_bytes, limit);
    EXPECT_GE(r.total_bytes, held) << "the ring counts less than it holds";
    EXPECT_GT(r.total_bytes + largest, limit) << "the ring keeps fewer snapshots than the limit holds";
    // Packed entries, not packing bounds: each is far below the state's size.
    EXPECT_LT(largest, big_state_bytes / 4);
    fe_rewind_free();
    EXPECT_LE(heap_in_use(), before) << "the ring gives back all it held";
}

TEST(Rewind, CaptureEveryFourthFrameAndStepBack) {
    scratch_dir d;
    fake_app(d);
    std::string rom = d / "rom.bin";
    fake_write_rom(rom.c_str(), 0);
    ASSERT_EQ(fe_load_rom(rom.c_str()), 1);
    std::vector<int16_t> audio(2048 * 2 + 16);
    g_fe.audio_buffer = audio.data();
    g_fe.settings.rewind = 1;
    fe_start_game();
    ASSERT_NE(g_fe.rewind.entries, nullptr);
    for (int i = 0; i < 20; i++) fe_step_frame();
    EXPECT_EQ(g_fe.rewind.count, 5);
    EXPECT_EQ(fake_board.frame, 20u);
    g_fe.pace_acc_ms = 9;
    for (int i = 0; i < 10; i++) fe_rewind_step();
    EXPECT_EQ(g_fe.rewind.count, 1);
    EXPECT_EQ(fake_board.frame, 8u); // snapshots of frames 20, 16, 12, 8 were used; 4 stays
    EXPECT_EQ(g_fe.pace_acc_ms, 0);
    fe_rewind_free();
    g_fe.audio_buffer = nullptr;
}

TEST(Png, WriterOutputDecodesWithLibpng) {
    scratch_dir d;
    const int w = 5, h = 3;
    std::vector<uint8_t> rgb(w * h * 3);
    for (size_t i = 0; i < rgb.size(); i++) rgb[i] = uint8_t(i * 37 + 11);
    std::string path = d / "x.png";
    ASSERT_EQ(fe_write_png(path.c_str(), rgb.data(), w, h), 1);
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&img, path.c_str()));
    EXPECT_EQ(img.width, 5u);
    EXPECT_EQ(img.height, 3u);
    img.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> out(PNG_IMAGE_SIZE(img));
    ASSERT_TRUE(png_image_finish_read(&img, nullptr, out.data(), 0, nullptr));
    EXPECT_EQ(out, rgb);
    EXPECT_EQ(fe_write_png((d / "zero.png").c_str(), rgb.data(), 0, 3), 0);
    EXPECT_FALSE(fe_is_file((d / "zero.png").c_str()));
    EXPECT_EQ(fe_write_png((d / "missing/dir.png").c_str(), rgb.data(), w, h), 0);
}

TEST(Screenshot, RotationTable) {
    // 3 x 2 picture, pixel value = 10 * y + x in the blue byte.
    const uint32_t pic[6] = {0, 1, 2, 10, 11, 12};
    struct row {
        int rotation;
        std::vector<uint8_t> blue; // output row by row
    } rows[] = {
        {0, {0, 1, 2, 10, 11, 12}},
        {1, {10, 0, 11, 1, 12, 2}}, // top-left is the picture's bottom-left
        {2, {12, 11, 10, 2, 1, 0}},
        {3, {2, 12, 1, 11, 0, 10}},
    };
    for (const row &r : rows) {
        uint8_t out[18];
        fe_picture_to_rgb(pic, 3, 2, r.rotation, out);
        for (size_t i = 0; i < 6; i++) EXPECT_EQ(out[i * 3 + 2], r.blue[i]) << r.rotation << " " << i;
    }
}

// A screenshot taken in the game says where it went, or why it could not be
// written, in the toast and the log.
TEST(Screenshot, TakenInTheGameSaysWhereOrWhy) {
    scratch_dir d;
    const std::string shots = d / "shots";
    const std::string blocker = d / "in the way";
    const std::string no_folder = ": a file of that name is in the way";
    const struct {
        const char *what;
        bool (*make)(const std::string &shots);
        std::string why; // empty: written
        rlim_t limit;    // largest file the process may write; 0: no limit
    } rows[] = {
        {"a folder to write in", [](const std::string &) { return true; }, "", 0},
        // Made again, as at the start.
        {"no screenshots folder", [](const std::string &s) { return rmdir(s.c_str()) == 0; }, "", 0},
        {"a file where the folder should be",
         [](const std::string &s) { return rmdir(s.c_str()) == 0 && write_text(s, "mine"); },
         "cannot create folder " + shots + no_folder, 0},
        // The cause is the first folder that cannot be made, not the last.
        {"a file where a folder above it should be",
         [](const std::string &s) {
             const std::string b = s.substr(0, s.rfind('/')) + "/in the way";
             fe_copy(g_fe.screenshots_dir, fe_path_max, (b + "/deeper/shots").c_str());
             return write_text(b, "mine");
         },
         "cannot create folder " + blocker + no_folder, 0},
        {"a folder that may not be written", [](const std::string &s) { return chmod(s.c_str(), 0500) == 0; },
         "Permission denied", 0},
        {"a full disk", [](const std::string &) { return true; }, "File too large", 40},
    };
    for (const auto &r : rows) {
        if (std::string(r.what) == "a folder that may not be written" && geteuid() == 0)
            continue; // the superuser writes there all the same
        fake_app(d);
        std::vector<uint32_t> picture(64 * 48, 0x00336699u);
        g_fe.picture = picture.data();
        g_fe.settings.rotation = 1;
        ASSERT_TRUE(r.make(shots)) << r.what;
        const std::string log = d / "frontend.log";
        fe_log_open(log.c_str());
        g_fe.toast_text[0] = 0;
        {
            file_size_limit limit(r.limit ? r.limit : RLIM_INFINITY);
            fe_screenshot();
        }
        fe_log_close();
        const std::string toast = g_fe.toast_text;
        std::vector<std::string> names;
        fe_list_entry *list = nullptr;
        for (int i = 0, n = fe_list_folder(shots.c_str(), &list); i < n; i++) names.push_back(list[i].name);
        std::free(list);
        if (r.why.empty()) {
            ASSERT_EQ(names.size(), 1u) << r.what;
            EXPECT_EQ(toast, "Screenshot saved: " + names[0]) << r.what;
            png_image img{};
            img.version = PNG_IMAGE_VERSION;
            ASSERT_TRUE(png_image_begin_read_from_file(&img, (shots + "/" + names[0]).c_str())) << r.what;
            EXPECT_EQ(img.width, 48u); // turned as on screen
            EXPECT_EQ(img.height, 64u);
            png_image_free(&img);
        } else {
            EXPECT_EQ(names.size(), 0u) << r.what;
            const std::string said = ": " + r.why;
            EXPECT_EQ(toast.rfind("Screenshot failed: ", 0), 0u) << r.what << ": " << toast;
            if (said.size() < sizeof g_fe.toast_text / 2) { // the toast keeps the start and end of a long text
                EXPECT_EQ(toast.substr(toast.size() - std::min(toast.size(), said.size())), said) << r.what;
            }
            if (!r.limit) { // a full disk takes the log's lines too
                const std::string text = read_text(log);
                EXPECT_NE(text.find("] Screenshot failed: " + std::string(g_fe.screenshots_dir) + "/fake_a-shot-"),
                          std::string::npos)
                    << text;
                EXPECT_NE(text.find(".png" + said + "\n"), std::string::npos) << text;
            }
        }
        g_fe.picture = nullptr;
        chmod(shots.c_str(), 0700);
        std::string clear = "rm -rf '" + shots + "' '" + blocker + "' && mkdir '" + shots + "'";
        ASSERT_EQ(std::system(clear.c_str()), 0);
    }
}

TEST(Paths, JoinParentBasename) {
    char out[64];
    EXPECT_EQ(fe_path_join(out, sizeof out, "/games", "x.zip"), 1);
    EXPECT_STREQ(out, "/games/x.zip");
    EXPECT_EQ(fe_path_join(out, sizeof out, "/games/", "x.zip"), 1);
    EXPECT_STREQ(out, "/games/x.zip");
    EXPECT_EQ(fe_path_join(out, sizeof out, "", "x.zip"), 1);
    EXPECT_STREQ(out, "/x.zip");
    EXPECT_EQ(fe_path_join(out, 8, "/games", "x.zip"), 0);
    struct row {
        const char *path, *parent;
    } rows[] = {{"/foo", "/"}, {"/", "/"}, {"/a/b", "/a"}, {"/a/", "/a"}, {"a", ""}, {"a/b\\c", "a"}, {"", ""}};
    for (const row &r : rows) {
        fe_path_parent(r.path, out, sizeof out);
        EXPECT_STREQ(out, r.parent) << r.path;
    }
    EXPECT_STREQ(fe_path_basename("/a/b.zip"), "b.zip");
    EXPECT_STREQ(fe_path_basename("b\\c.zip"), "b\\c.zip"); // '\\' is part of a Linux name
    char pref[128];
    fe_pref_folder_name("Foo: Bar/Baz", pref, sizeof pref);
    EXPECT_STREQ(pref, "Foo - Bar_Baz");
    fe_pref_folder_name("A : B<>\"|?*\\", pref, sizeof pref);
    EXPECT_STREQ(pref, "A - B_______");
    char t[] = " \t x y \r\n\t ";
    EXPECT_EQ(fe_trim(t), 3);
    EXPECT_STREQ(t, "x y");
}

TEST(Files, MkdirsEdgeCases) {
    scratch_dir d;
    EXPECT_EQ(fe_mkdirs((d / "a/b/c/").c_str()), 1);
    EXPECT_TRUE(fe_is_dir((d / "a/b/c").c_str()));
    EXPECT_EQ(fe_mkdirs((d / "a/b").c_str()), 1);
    write_text(d / "file", "x");
    EXPECT_EQ(fe_mkdirs((d / "file/sub").c_str()), 0);
    EXPECT_EQ(fe_mkdirs((d / "file").c_str()), 0); // a file of that name is not a folder
    EXPECT_EQ(fe_mkdirs(""), 0);
    // The reason is that of the first folder of the chain that cannot be made.
    const std::string in_the_way = "cannot create folder " + d.path + "/file: a file of that name is in the way";
    const struct {
        std::string path;
        std::string why;
    } rows[] = {
        {d / "file/sub/deeper", in_the_way},
        {d / "file", in_the_way},
        {"", "no folder given"},
        {"/" + std::string(fe_path_max, 'x'), "the folder's path is too long"},
    };
    for (const auto &r : rows) {
        char why[fe_path_max + 100] = "";
        EXPECT_EQ(fe_mkdirs(r.path.c_str(), why, sizeof why), 0) << r.path;
        EXPECT_EQ(std::string(why), r.why) << r.path;
    }
    if (geteuid() != 0) { // the superuser makes folders there all the same
        ASSERT_EQ(fe_mkdirs((d / "closed").c_str()), 1);
        ASSERT_EQ(chmod((d / "closed").c_str(), 0555), 0);
        char why[fe_path_max + 100] = "";
        EXPECT_EQ(fe_mkdirs((d / "closed/a/b").c_str(), why, sizeof why), 0);
        EXPECT_EQ(std::string(why), "cannot create folder " + d.path + "/closed/a: Permission denied");
        chmod((d / "closed").c_str(), 0700);
    }
}

TEST(Files, ReadAcceptsRegularFilesOnly) {
    scratch_dir d;
    write_text(d / "f", "abc");
    size_t n = 0;
    uint8_t *data = fe_read_file((d / "f").c_str(), &n);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(data[3], 0);
    std::free(data);
    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(fe_is_file((d / "fifo").c_str()));
    ASSERT_TRUE(sparse_file(d / "huge", 3ull << 30));
    // Each refusal with its reason; the size limit binds before anything is read.
    struct row {
        std::string path;
        uint64_t max;
        const char *why; // null: read
    } rows[] = {
        {d / "fifo", 100, "not a regular file"}, // would block otherwise
        {d.path, 100, "not a regular file"},
        {d / "none", 100, "No such file or directory"},
        {d / "f/below", 100, "Not a directory"},
        {d / "f", 2, "file is too large (3 bytes; at most 2)"},
        {d / "f", 3, nullptr},
        {d / "huge", fe_read_whole_max, "file is too large (3221225472 bytes; at most 2147483647)"},
    };
    for (const row &r : rows) {
        char why[100] = "";
        n = 99;
        data = fe_read_file(r.path.c_str(), &n, r.max, why, sizeof why);
        EXPECT_EQ(data != nullptr, r.why == nullptr) << r.path << " " << r.max;
        EXPECT_STREQ(why, r.why ? r.why : "") << r.path << " " << r.max;
        EXPECT_EQ(n, r.why ? 0u : 3u);
        std::free(data);
        EXPECT_EQ(fe_file_check(r.path.c_str(), r.max, why, sizeof why), r.why ? 0 : 1) << r.path;
    }
}

TEST(Files, AtomicWriteEdgeCases) {
    scratch_dir d;
    std::string target = d / "settings.ini";
    ASSERT_EQ(fe_write_file_atomic(target.c_str(), "old", 3), 1);
    ASSERT_EQ(fe_write_file_atomic(target.c_str(), "new!", 4), 1);
    EXPECT_EQ(read_text(target), "new!");
    EXPECT_EQ(temp_names(d.path), std::vector<std::string>{});
    EXPECT_EQ(fe_write_file_atomic((d / "nodir/x").c_str(), "a", 1), 0);
    // A target whose ".tmp" name does not fit: the write fails and the file stays.
    std::string deep = d.path;
    while (deep.size() < 2030)
        deep += "/dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd";
    deep.resize(2030);
    while (deep.back() == '/') deep.pop_back();
    std::string parent = deep.substr(0, deep.rfind('/'));
    ASSERT_EQ(fe_mkdirs(parent.c_str()), 1);
    std::string long_target = deep;
    while (long_target.size() < 2045) long_target += "x";
    write_text(long_target, "keep");
    EXPECT_EQ(fe_write_file_atomic(long_target.c_str(), "lost", 4), 0);
    EXPECT_EQ(read_text(long_target), "keep");
    // A folder in the way of the target: nothing replaced, no temporary left.
    fe_mkdirs((d / "isdir").c_str());
    write_text(d / "isdir/inner", "x");
    EXPECT_EQ(fe_write_file_atomic((d / "isdir").c_str(), "a", 1), 0);
    EXPECT_EQ(temp_names(d.path), std::vector<std::string>{});
}

TEST(Files, AtomicWriteReachesTheDiskAndKeepsLinks) {
    scratch_dir d;
    std::string real = d / "real.ini", link = d / "settings.ini";
    write_text(real, "old");
    ASSERT_EQ(symlink("real.ini", link.c_str()), 0);
    g_file_calls.clear();
    g_watch_files = true;
    int ok = fe_write_file_atomic(link.c_str(), "new", 3);
    g_watch_files = false;
    ASSERT_EQ(ok, 1);
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)); // still a link
    EXPECT_EQ(read_text(real), "new");
    // The data is flushed before the rename, the folder after it; the
    // temporary file sits beside the target under a name of its own.
    ASSERT_FALSE(g_file_calls.empty());
    const std::string tmp = g_file_calls[0].substr(6);
    EXPECT_EQ(tmp.rfind(real + ".tmp-", 0), 0u) << tmp;
    const std::vector<std::string> want = {"fsync " + tmp, "rename " + tmp + " " + real, "fsync " + d.path};
    EXPECT_EQ(g_file_calls, want);
    EXPECT_EQ(temp_names(d.path), std::vector<std::string>{});

    // A link whose target does not exist yet: the target is created, the link kept.
    std::string dangling = d / "later.ini";
    ASSERT_EQ(symlink((d / "made.ini").c_str(), dangling.c_str()), 0);
    ASSERT_EQ(fe_write_file_atomic(dangling.c_str(), "x", 1), 1);
    EXPECT_EQ(read_text(d / "made.ini"), "x");
    ASSERT_EQ(lstat(dangling.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // Links in a loop: nothing is written.
    ASSERT_EQ(symlink("loop_b", (d / "loop_a").c_str()), 0);
    ASSERT_EQ(symlink("loop_a", (d / "loop_b").c_str()), 0);
    EXPECT_EQ(fe_write_file_atomic((d / "loop_a").c_str(), "x", 1), 0);
}

TEST(Files, SettingsSurviveAKillMidWrite) {
    scratch_dir d;
    std::string path = d / "settings.ini";
    // Nearly the largest settings file the program reads, so that writes take long.
    auto fill = [](fe_ini &ini, char c) {
        std::string v(1500, c);
        for (int i = 0; i < 40; i++) ini.set("s", ("key" + std::to_string(i)).c_str(), v.c_str());
    };
    fe_ini ini{};
    fill(ini, 'A');
    ASSERT_EQ(ini.save(path.c_str()), 1);
    for (int round = 0; round < 8; round++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0;; i++) {
                fill(ini, i & 1 ? 'A' : 'B');
                ini.save(path.c_str());
            }
        }
        usleep(useconds_t(3000 + round * 2500));
        kill(pid, SIGKILL);
        int status;
        waitpid(pid, &status, 0);
        fe_ini back{};
        ASSERT_EQ(back.load(path.c_str()), 1);
        ASSERT_EQ(back.count, 40) << round;
        char c = back.entries[0].value[0];
        for (int i = 0; i < back.count; i++)
            ASSERT_EQ(std::string(back.entries[i].value), std::string(1500, c)) << round << " " << i;
        back.clear();
    }
    ini.clear();
}

TEST(Files, ListingOrderAndDrives) {
    scratch_dir d;
    write_text(d / "Zeta", "");
    write_text(d / "alpha", "");
    write_text(d / ".hidden", "");
    fe_mkdirs((d / "beta").c_str());
    fe_list_entry *list = nullptr;
    ASSERT_EQ(fe_list_folder(d.path.c_str(), &list), 3);
    EXPECT_STREQ(list[0].name, "beta");
    EXPECT_EQ(list[0].is_dir, 1);
    EXPECT_STREQ(list[1].name, "alpha");
    EXPECT_STREQ(list[2].name, "Zeta");
    std::free(list);
    EXPECT_EQ(fe_list_folder((d / "none").c_str(), &list), -1);
    EXPECT_EQ(list, nullptr);
    int n = fe_list_drives(&list);
    ASSERT_GE(n, 1);
    EXPECT_STREQ(list[0].name, "/");
    std::free(list);
}

// A message too long for a toast loses the folders of its paths first, each
// path on its own, so that what failed and why stay whole; text without a
// path loses its end.
TEST(Toast, LongMessagesKeepTheirCauseWhole) {
    const std::string home = "/home/player/.local/share/Velmorrow/Korvath/";
    struct row {
        std::string text;
        std::vector<std::string> kept; // each stands whole in the fitted text
    } rows[] = {
        {"Screenshot failed: " + home + "screenshots/krv_orvane-shot-20261216-222451-000.png: cannot create folder " +
             home + "screenshots: a file of that name is in the way",
         {"Screenshot failed: /", ".png: cannot create folder /", "/screenshots: a file of that name is in the way"}},
        {"Save failed: cannot write " + home + "states/krv_orvane-004DEB86/slot1.fest: cannot create folder " + home +
             "states: Permission denied",
         {"Save failed: cannot write /", "/slot1.fest: cannot create folder /", "/states: Permission denied"}},
        {"Recording failed: cannot write " + home +
             "movies/krv_orvane-20261216.femv: No space left on device; the "
             "movie keeps its first 1234 frames",
         {"Recording failed: cannot write /", "/krv_orvane-20261216.femv: No space left on device; the movie keeps "
                                              "its first 1234 frames"}},
        {"Cannot open /home/player/my games/arcade sets of the old cabinets in the back room/korvath/deep/krv.zip",
         {"Cannot open /home/player/", "/krv.zip"}},
        {"Cannot open /short/krv.zip", {"Cannot open /short/krv.zip"}},
        {"A plain message without any path in it that goes on and on and on well past what a toast holds in its "
         "hundred and sixty bytes of room, and more",
         {"A plain message without any path in it"}},
    };
    for (const row &r : rows) {
        char text[fe_path_max + 256];
        fe_copy(text, sizeof text, r.text.c_str());
        fe_fit_message(text, sizeof text, 160);
        EXPECT_LT(std::strlen(text), 160u) << r.text;
        if (r.text.size() < 160) {
            EXPECT_EQ(r.text, text);
        }
        for (const std::string &k : r.kept) EXPECT_NE(std::strstr(text, k.c_str()), nullptr) << k << "\n" << text;
    }
}

TEST(Log, LinesAreCutAt2047Bytes) {
    scratch_dir d;
    std::string path = d / "frontend.log";
    fe_log_open(path.c_str());
    std::string big(3000, 'q');
    fe_log("%s", big.c_str());
    fe_log("short %d", 5);
    fe_log_close();
    std::string text = read_text(path);
    size_t nl = text.find('\n');
    ASSERT_NE(nl, std::string::npos);
    EXPECT_EQ(nl, 11u + 2047u); // "[hh:mm:ss] " then the cut message
    EXPECT_EQ(text.substr(nl + 1 + 11), "short 5\n");
}

} // namespace

namespace {

TEST(RomSets, SearchOrderAndKeptPaths) {
    scratch_dir d;
    fake_app(d);
    setenv("HOME", d.path.c_str(), 1);
    unsetenv("USERPROFILE");
    fe_mkdirs((d / "roms").c_str());
    fe_mkdirs((d / "Downloads").c_str());
    char path[fe_path_max] = "";
    fe_mkdirs((d / "fakea.zip").c_str()); // a folder named like the archive is never picked
    fake_write_rom((d / "roms/fakea.zip").c_str(), 0);
    fake_write_rom((d / "Downloads/fakea.zip").c_str(), 0);
    fe_rom_search("fakea.zip", path);
    EXPECT_STREQ(path, (d / "roms/fakea.zip").c_str()); // data folder's roms before Downloads
    fe_copy(path, sizeof path, (d / "gone.zip").c_str());
    fe_delete_file((d / "roms/fakea.zip").c_str());
    fe_rom_search("fakea.zip", path);
    EXPECT_STREQ(path, (d / "Downloads/fakea.zip").c_str()); // a missing stored path is replaced
    fe_copy(path, sizeof path, d.path.c_str());
    fe_rom_search("fakea.zip", path);
    EXPECT_STREQ(path, d.path.c_str()); // an existing folder is kept
    fe_copy(path, sizeof path, (d / "gone.zip").c_str());
    fe_rom_search("nothing.zip", path);
    EXPECT_STREQ(path, (d / "gone.zip").c_str()); // no hit: left as it was
}

TEST(RomSets, StatusLoadAndChoiceForAnotherVersion) {
    scratch_dir d;
    fake_app(d);
    std::string a = d / "a.zip", b = d / "b.zip";
    fake_write_rom(a.c_str(), 0);
    fake_write_rom(b.c_str(), 1);
    fe_copy(g_fe.rom_path, fe_path_max, b.c_str()); // the other version's set under this one
    fe_rom_status();
    EXPECT_EQ(g_fe.rom_status[0], 3);
    EXPECT_NE(std::strstr(g_fe.rom_messages[0], "is not a set of this version"), nullptr);
    EXPECT_EQ(g_fe.rom_status[1], 2);
    EXPECT_STREQ(g_fe.rom_messages[1], "No ROM set configured (expected fakeb.zip).");
    EXPECT_EQ(fe_load_rom(b.c_str()), 0);
    EXPECT_EQ(g_fe.rom_loaded, 0);
    EXPECT_NE(std::strstr(g_fe.rom_banner, "is not a set of this version"), nullptr);
    EXPECT_EQ(fe_load_rom(nullptr), 0);
    EXPECT_STREQ(g_fe.rom_banner, "No ROM selected.");
    ASSERT_EQ(fe_load_rom(a.c_str()), 1);
    EXPECT_EQ(g_fe.slots_dirty, 1);
    g_fe.rom_config_target = 1;
    fe_rom_chosen(b.c_str());
    EXPECT_STREQ(g_fe.rom_paths[1], b.c_str());
    EXPECT_EQ(g_fe.rom_status[1], 1);
    EXPECT_STREQ(g_fe.toast_text, "Beta: b.zip ready");
    EXPECT_NE(read_text(g_fe.settings_path).find("rom_fake_b = " + b), std::string::npos);
    std::string bad = d / "line\nbreak.zip";
    fake_write_rom(bad.c_str(), 1);
    fe_rom_chosen(bad.c_str());
    EXPECT_STREQ(g_fe.error_title, "ROM not usable");
    EXPECT_STREQ(g_fe.rom_paths[1], b.c_str());
    g_fe.ini.clear();
}

TEST(RomSets, StoredPathsAreAbsoluteAndNormal) {
    scratch_dir d;
    fe_mkdirs((d / "real/deep").c_str());
    ASSERT_EQ(symlink((d / "real/deep").c_str(), (d / "link").c_str()), 0);
    char cwd[fe_path_max];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(d.path.c_str()), 0);
    struct row {
        const char *path;
        std::string want; // empty: no form can be made
    } rows[] = {
        {"fakea.zip", d / "fakea.zip"},
        {"./sub/../fakea.zip", d / "fakea.zip"},
        {"sub//x/./y.zip", d / "sub/x/y.zip"},
        {"/a/b/../../c.zip", "/c.zip"},
        {"/../..", "/"},
        {"link/../f.zip", d / "real/f.zip"}, // ".." leaves the link's target
        {"", ""},
    };
    for (const row &r : rows) {
        char out[fe_path_max] = "";
        EXPECT_EQ(fe_path_absolute(r.path, out, sizeof out), r.want.empty() ? 0 : 1) << r.path;
        EXPECT_EQ(std::string(out), r.want) << r.path;
    }
    char small[8];
    EXPECT_EQ(fe_path_absolute("/longer/than/eight", small, sizeof small), 0);
    ASSERT_EQ(chdir(cwd), 0);
}

} // namespace

namespace {

int g_nv_saves;
bool g_nv_dirty;
size_t nv_save(void *buf, size_t cap) {
    g_nv_saves++;
    std::memset(buf, 0x5a, cap < 16 ? cap : 16);
    return 16;
}
bool nv_load(const void *, size_t len) { return len == 16; }
bool nv_needs() { return g_nv_dirty; }

TEST(Nvram, SavedOnceThenOnlyWhenTheGameAsks) {
    scratch_dir d;
    fake_app(d);
    g_fe.adapter_copy.nvram_save = nv_save;
    g_fe.adapter_copy.nvram_load = nv_load;
    g_fe.adapter_copy.nvram_needs_save = nv_needs;
    fe_copy(g_fe.nvram_dir, fe_path_max, (d / "nvram").c_str());
    fe_mkdirs(g_fe.nvram_dir);
    fe_nvram_save();
    EXPECT_EQ(g_nv_saves, 0); // no board loaded
    std::string rom = d / "rom";
    fake_write_rom(rom.c_str(), 0);
    ASSERT_EQ(fe_load_rom(rom.c_str()), 1);
    fe_nvram_save();
    std::string nv = d / "nvram/fake_a-1234ABCD.nv";
    EXPECT_EQ(read_text(nv), std::string(16, 'Z'));
    int saves = g_nv_saves;
    fe_nvram_save();
    EXPECT_EQ(g_nv_saves, saves); // the file exists and the game does not ask
    g_nv_dirty = true;
    fe_nvram_save();
    EXPECT_EQ(g_nv_saves, saves + 1);
}

} // namespace
