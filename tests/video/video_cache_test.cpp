// The chips' tile cache against frames drawn from nothing: after each kind of change
// that alters what tiles hold, a chip pair that kept its rendered tiles draws what a
// fresh pair brought to the same memories and video block draws.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>

#include "video_rig.h"

namespace {

using krv_test::video_rig;

constexpr const char *set_name = "krvts";

// The rig's frame and prio, rendered now, against a fresh pair over copies of its
// memories that receives its video block by a state load and so has drawn nothing.
void expect_as_uncached(video_rig &r, const std::string &what) {
    r.vid->render_frame();
    video_rig fresh(set_name, 0x1000);
    fresh.rom = r.rom;
    fresh.start(set_name);
    std::copy(r.vram.begin(), r.vram.end(), fresh.vram.begin());
    std::memcpy(fresh.regs_a, r.regs_a, sizeof r.regs_a);
    std::memcpy(fresh.regs_b, r.regs_b, sizeof r.regs_b);
    krv::state_writer w;
    r.vid->save_state(w);
    krv::state_reader rd(w.data.data(), w.data.size());
    ASSERT_TRUE(fresh.vid->load_state(rd));
    // Row scrolls that this frame does not write keep earlier frames' values.
    fresh.vid->tilemaps[1]->rowscroll = r.vid->tilemaps[1]->rowscroll;
    fresh.vid->render_frame();
    int bad = 0;
    for (int y = 0; y < 262 && bad < 5; y++)
        for (int x = 0; x < 512 && bad < 5; x++)
            if (r.pixel(x, y) != fresh.pixel(x, y) || r.prio(x, y) != fresh.prio(x, y)) {
                ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") pen 0x" << std::hex << r.pixel(x, y)
                              << " prio " << std::dec << int(r.prio(x, y)) << ", uncached pen 0x" << std::hex
                              << fresh.pixel(x, y) << " prio " << std::dec << int(fresh.prio(x, y));
                bad++;
            }
}

struct scene {
    video_rig r{set_name, 0x80000, 31};
    std::mt19937 rng{77};

    uint16_t code(int layer) {
        const uint16_t first[3] = {0x4000, 0x2800, 0x0400};
        const uint32_t span[3] = {0x1000, 0x1800, 0x400};
        return uint16_t(first[layer] + rng() % span[layer]);
    }
    // An entry on the screen with scrolls 0: columns and rows that the visible area covers.
    void rewrite_shown(int layer, uint16_t code_word, uint16_t attr) {
        const uint32_t size = 8u << layer;
        const uint32_t col = 64 / size + rng() % (384 / size), row = 16 / size + rng() % (224 / size);
        r.set_tile(layer, col, row, code_word, attr);
    }
    void fill() {
        for (uint32_t m = 0; m < 0x1000; m++)
            for (int layer = 0; layer < 3; layer++) {
                const uint32_t w = r.layer_word(layer, m);
                r.poke(w, code(layer));
                r.poke(w + 1, uint16_t(rng()));
            }
        for (uint32_t e = 0; e < 64; e++)
            r.set_sprite(e, uint16_t(64 + rng() % 384), uint16_t(16 + rng() % 224), uint16_t(rng() % 0x9000),
                         uint16_t(rng() & 0x117F));
        r.set_sprite(64, 0, 0, 0, 0xFF00);
        for (uint32_t i = 0; i < 0x400; i++) r.poke(0x8000 + i, uint16_t(rng() % 24)); // row-scroll table
        r.reg_b_at(0x26, uint16_t(3 << 6 | 2 << 8 | 0 << 10 | 1 << 12 | 0x0E));
        r.reg_b_at(0x28, 0x0000);
        r.reg_b_at(0x2A, 0x0006);
        r.reg_b_at(0x2C, 0x8001);
        r.reg_a(17, 0x000D);
        r.vid->latch_sprites();
    }
};

struct change {
    const char *what;
    std::function<void(scene &)> apply;
};

const change changes[] = {
    {"shown entries get new codes",
     [](scene &s) {
         for (int k = 0; k < 40; k++)
             for (int layer = 0; layer < 3; layer++) s.rewrite_shown(layer, s.code(layer), uint16_t(s.rng()));
     }},
    {"shown entries get new attributes only",
     [](scene &s) {
         for (int layer = 0; layer < 3; layer++)
             for (uint32_t m = 0; m < 0x1000; m += 7) {
                 const uint32_t w = s.r.layer_word(layer, m) + 1;
                 s.r.poke(w, uint16_t(s.r.vram[w] ^ (0x10 << (m % 5)))); // a colour, flip or group bit
             }
     }},
    {"entries are written with the words they hold",
     [](scene &s) {
         for (uint32_t w = 0; w < 0x6000; w++) s.r.poke(w, s.r.vram[w]);
     }},
    {"a write is undone before the next frame",
     [](scene &s) {
         for (uint32_t m = 0; m < 0x1000; m += 3) {
             const uint32_t w = s.r.layer_word(int(m % 3), m);
             const uint16_t old = s.r.vram[w];
             s.r.poke(w, uint16_t(old ^ 0x0105));
             s.r.poke(w, old);
         }
     }},
    {"byte writes into entries",
     [](scene &s) {
         for (uint32_t m = 0; m < 0x1000; m += 5)
             s.r.poke(s.r.layer_word(1, m), uint16_t(s.rng()), m & 1 ? 0x00FF : 0xFF00);
     }},
    {"tilemap bases move to other pages",
     [](scene &s) {
         s.r.reg_a(1, 0x9040);
         s.r.reg_a(2, 0x9000);
     }},
    {"a base moves away and back, its page written meanwhile",
     [](scene &s) {
         std::vector<uint32_t> words;
         for (uint32_t m = 0; m < 0x1000; m += 9) words.push_back(s.r.layer_word(1, m));
         s.r.reg_a(2, 0x9200);
         for (uint32_t w : words) s.r.poke(w, s.code(1));
         s.r.reg_a(2, 0x9040);
     }},
    {"two layers share a page", [](scene &s) { s.r.reg_a(3, 0x9040); }},
    {"the screen flips", [](scene &s) { s.r.reg_a(17, uint16_t(s.r.regs_a[17] ^ 0x8000)); }},
    {"priority masks change",
     [](scene &s) {
         s.r.reg_b_at(0x28, 0x00F0);
         s.r.reg_b_at(0x2A, 0x0000);
     }},
    {"layer order and enables change",
     [](scene &s) { s.r.reg_b_at(0x26, uint16_t(1 << 6 | 3 << 8 | 2 << 10 | 0 << 12 | 0x0A)); }},
    {"row scroll and the 32x32 layer switch off", [](scene &s) { s.r.reg_a(17, uint16_t(s.r.regs_a[17] & ~0x9u)); }},
    {"scrolls move",
     [](scene &s) {
         for (uint32_t i = 6; i <= 11; i++) s.r.reg_a(i, uint16_t(s.rng() % 2048));
         s.r.reg_a(16, uint16_t(s.rng()));
     }},
};

class video_cache : public ::testing::TestWithParam<change> {};

// Each change on a scene whose visible tiles are cached, then frames that follow it.
TEST_P(video_cache, frames_after_a_change_match_an_uncached_render) {
    scene s;
    s.fill();
    s.r.vid->render_frame();
    s.r.vid->render_frame();
    GetParam().apply(s);
    expect_as_uncached(s.r, GetParam().what);
    for (int k = 0; k < 20; k++) s.rewrite_shown(k % 3, s.code(k % 3), uint16_t(s.rng()));
    expect_as_uncached(s.r, std::string(GetParam().what) + ", then new entries");
    GetParam().apply(s);
    expect_as_uncached(s.r, std::string(GetParam().what) + ", twice");
}

INSTANTIATE_TEST_SUITE_P(changes, video_cache, ::testing::ValuesIn(changes), [](const auto &param_info) {
    std::string name;
    for (const char *c = param_info.param.what; *c; c++) name += std::isalnum(uint8_t(*c)) ? *c : '_';
    return name;
});

// A state load restores memories behind the chips' back: every tile follows them, both
// when only entries changed since the save and after every other change as well.
TEST(video_cache, a_state_load_redraws_from_the_loaded_memories) {
    scene s;
    s.fill();
    s.r.vid->render_frame();
    krv::state_writer block;
    s.r.vid->save_state(block);
    const std::vector<uint16_t> ram = s.r.vram;
    uint16_t regs_a[32], regs_b[32];
    std::memcpy(regs_a, s.r.regs_a, sizeof regs_a);
    std::memcpy(regs_b, s.r.regs_b, sizeof regs_b);
    auto load = [&](const char *what) {
        std::copy(ram.begin(), ram.end(), s.r.vram.begin());
        std::memcpy(s.r.regs_a, regs_a, sizeof regs_a);
        std::memcpy(s.r.regs_b, regs_b, sizeof regs_b);
        krv::state_reader rd(block.data.data(), block.data.size());
        ASSERT_TRUE(s.r.vid->load_state(rd));
        expect_as_uncached(s.r, what);
    };
    changes[0].apply(s);
    changes[1].apply(s);
    expect_as_uncached(s.r, "entries changed");
    load("after a load over changed entries");
    for (const change &c : changes) c.apply(s);
    expect_as_uncached(s.r, "everything changed");
    load("after a load over every change");
}

// A reset (release, clear, start) zeroes the memories and rebuilds the tilemaps; the
// scene written afresh is drawn from it alone.
TEST(video_cache, a_restart_draws_only_what_is_written_after_it) {
    scene s;
    s.fill();
    s.r.vid->render_frame();
    s.r.start(set_name);
    expect_as_uncached(s.r, "right after the restart");
    s.fill();
    expect_as_uncached(s.r, "after refilling");
}

} // namespace
