// Adapter tests: the version table, the descriptor tables, audio conversion,
// the operations without a board, the input word, DIP memory and gadgets.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>

#include "platform/files.h"
#include "tests/board/board_fixture.h"

namespace krv {
namespace {

// Drives the adapter through its functions and compares results, messages and board fields with
// fixed expectations. The plain tests use no running board. The adapter_board tests get a fixture
// that starts test set 0 before each test, skips the test when the set is not available, and
// unloads afterwards; in between they read or change g_board directly. g_adapters and g_dip_memory
// are globals, so a change made to them in one test can reach later ones in the same process.
TEST(version_table, by_name_matches_id_or_set_name_exactly) {
    struct row {
        const char *text;
        int index; // -1 none
    } rows[] = {{"krv", 0},         {"krv_orvane", 0}, {"krvts", 1},   {"krv_tessaly", 1}, {"krvqr", 2},
                {"krv_quorrin", 2}, {"KRV", -1},       {"Orvane", -1}, {"", -1},           {"krv ", -1}};
    for (const row &r : rows) {
        const version_info *v = version_by_name(r.text);
        if (r.index < 0) {
            EXPECT_EQ(v, nullptr) << r.text;
        } else {
            ASSERT_NE(v, nullptr) << r.text;
            EXPECT_EQ(v->index, r.index) << r.text;
        }
    }
    EXPECT_EQ(version_by_name(nullptr), nullptr);
}

TEST(descriptors, built_once_from_the_table) {
    adapter_build_descriptors();
    for (int i = 0; i < 3; ++i) {
        const fe_adapter &a = g_adapters[i];
        EXPECT_STREQ(a.id, version_table[i].id);
        EXPECT_STREQ(a.title, version_table[i].name);
        EXPECT_STREQ(a.full_title, version_table[i].full_title);
        EXPECT_STREQ(a.rom_hint, version_table[i].zip_name);
        EXPECT_EQ(a.width, 384u);
        EXPECT_EQ(a.height, 224u);
        EXPECT_DOUBLE_EQ(a.frame_rate, 59.63740458015267);
        EXPECT_EQ(a.video_frame_16, nullptr);
        EXPECT_EQ(a.nvram_save, nullptr);
        EXPECT_STREQ(a.build, "0.1.0");
    }
    EXPECT_STREQ(g_adapters[1].full_title, "Korvath: Tessaly");
    // A second build changes nothing, even a field changed in between.
    g_adapters[0].width = 1;
    adapter_build_descriptors();
    EXPECT_EQ(g_adapters[0].width, 1u);
    // Put back by hand, since a further build would not do it and later tests in the process see
    // the same table.
    g_adapters[0].width = 384;
    const fe_suite s = adapter_suite();
    EXPECT_EQ(s.count, 3);
    EXPECT_EQ(s.variants, g_adapters);
    for (const char *credit :
         {"SDL2", "zlib", "libzip", "libpng", "nlohmann-json", "YM2151", "Inter", "GPL-2.0", "LICENSES", "0.1.0"})
        EXPECT_NE(std::strstr(s.about, credit), nullptr) << credit;
}

// Six lines, each short enough for the about page, naming every licence
// text of the tree; each of them sits beside the built program.
TEST(descriptors, about_text_names_the_licence_texts_beside_the_program) {
    const std::string about = adapter_about;
    EXPECT_EQ(std::count(about.begin(), about.end(), '\n'), 5);
    for (size_t start = 0, end; start < about.size(); start = end + 1) {
        end = about.find('\n', start);
        // The last line has no newline. Left at npos, end + 1 would wrap to 0 and the loop would
        // start over without end.
        if (end == std::string::npos) end = about.size();
        EXPECT_LE(end - start, 255u) << about.substr(start, 40);
    }
    std::vector<plat::folder_item> texts;
    ASSERT_TRUE(plat::list_folder(KRV_LICENSES_SOURCE, texts));
    EXPECT_GE(texts.size(), 6u);
    for (const plat::folder_item &t : texts) {
        EXPECT_NE(about.find(t.name), std::string::npos) << t.name;
        std::vector<uint8_t> source, shipped;
        // Without the source there is nothing to compare, so this one ends the test; a missing
        // shipped copy is only noted, and the loop goes on to the other texts.
        ASSERT_EQ(plat::read_file(plat::join(KRV_LICENSES_SOURCE, t.name), 1u << 20, source), plat::read_status::ok);
        EXPECT_EQ(plat::read_file(plat::join(KRV_PROGRAM_DIR "/LICENSES", t.name), 1u << 20, shipped),
                  plat::read_status::ok)
            << t.name;
        EXPECT_TRUE(source == shipped) << t.name;
    }
}

TEST(descriptors, input_bits_are_0_to_25_in_row_order) {
    for (int i = 0; i < 26; ++i) EXPECT_EQ(adapter_inputs[i].mask, 1u << i) << adapter_inputs[i].key;
}

TEST(descriptors, dip_defaults_give_the_power_on_words) {
    // Bits that no definition covers stay 1, and each definition replaces just the bits of its
    // mask. So 0xFFFC means that the defaults of bank 1 clear bits 0 and 1, and 0xFF9F that those
    // of bank 2 clear bits 5 and 6.
    uint16_t words[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    for (const fe_dip_def &d : adapter_dips) {
        words[d.bank] = uint16_t((words[d.bank] & ~d.mask) | d.default_value);
        // An option with a bit outside its mask would change a neighbouring setting.
        for (int o = 0; o < d.option_count; ++o) EXPECT_EQ(d.options[o].value & ~d.mask, 0) << d.key;
    }
    EXPECT_EQ(words[0], 0xFFFF);
    EXPECT_EQ(words[1], 0xFFFC);
    EXPECT_EQ(words[2], 0xFF9F);
}

TEST(audio_conversion, float_to_int16) {
    // The expected values fix a scale of 32768, cutting towards zero, and clamping: -0.00002
    // scales to -0.66 and gives 0, -0.5000153 scales to -16384.5 and gives -16384, and 1.0 would
    // be 32768 and so stops at 32767.
    struct row {
        float in;
        int16_t out;
    } rows[] = {{1.0f, 32767}, {-1.0f, -32768}, {0.5f, 16384},     {2.0f, 32767},         {-3.0f, -32768},
                {0.0f, 0},     {-0.00002f, 0},  {0.99999f, 32767}, {-0.5000153f, -16384}, {1e30f, 32767}};
    for (const row &r : rows) EXPECT_EQ(adapter_sample_to_i16(r.in), r.out) << r.in;
    std::vector<float> many(3000, 0.25f);
    // Room for 2048 stereo frames and one more, filled with 7 as a marker. Each mono sample goes
    // to left and right, so the last frame lies at 4094 and 4095, and 4096 must still hold 7.
    std::vector<int16_t> out(2 * 2048 + 2, 7);
    EXPECT_EQ(adapter_convert_audio(many.data(), many.size(), out.data()), 2048);
    EXPECT_EQ(out[0], 8192);
    EXPECT_EQ(out[1], 8192);
    EXPECT_EQ(out[2 * 2047 + 1], 8192);
    EXPECT_EQ(out[2 * 2048], 7); // nothing written past 2048 frames
}

TEST(no_board, operations_fail_or_do_nothing) {
    adapter_unload();
    char err[256] = {};
    EXPECT_EQ(adapter_rom_fingerprint(), 0u);
    uint8_t bytes[32] = {'K', 'R', 'V', 'S'};
    EXPECT_FALSE(adapter_state_compatible(bytes, sizeof bytes, err, sizeof err));
    EXPECT_STREQ(err, "This state belongs to another version, ROM revision or build of the runtime.");
    EXPECT_FALSE(adapter_load_state(bytes, sizeof bytes, err, sizeof err));
    // 99 is a marker: a save without a board returns null and must leave len alone.
    // adapter_run_frame differs, as it must set frames to 0 even when it fails.
    size_t len = 99;
    EXPECT_EQ(adapter_save_state(&len), nullptr);
    EXPECT_EQ(len, 99u);
    int frames = -1;
    int16_t audio[4];
    EXPECT_EQ(adapter_run_frame(audio, &frames, err, sizeof err), 0);
    EXPECT_EQ(frames, 0);
    adapter_set_inputs(0xFFFFFFFF);
    adapter_reset();
    // Filled with 1 so that the 0 below proves the adapter wrote the pixel.
    std::vector<uint32_t> picture(384 * 224, 1);
    adapter_video_frame_32(picture.data());
    EXPECT_EQ(picture[0], 0u);
    char text[64] = "untouched";
    for (const fe_gadget_def &g : adapter_gadgets) {
        EXPECT_FALSE(g.read(text, sizeof text)) << g.key;
        EXPECT_STREQ(text, "untouched");
    }
}

TEST(no_board, failed_load_leaves_none_and_reports) {
    char err[512] = {};
    EXPECT_FALSE(adapter_load_and_start_orvane("/nonexistent/krv.zip", err, sizeof err));
    EXPECT_EQ(g_board, nullptr);
    EXPECT_FALSE(g_board_ready);
    EXPECT_NE(err[0], 0);
    EXPECT_FALSE(adapter_verify_rom_set_quorrin("/nonexistent", err, sizeof err));
}

using adapter_board = test::board_fixture;

TEST_F(adapter_board, opposite_directions_cancel_and_coins_lock_out) {
    struct row {
        uint32_t in;
        uint8_t lock1, lock2;
        uint32_t stored;
    } rows[] = {
        {0x7, 0, 0, 0x4},                // P1 up, down, left: only left
        {0xF, 0, 0, 0x0},                // all four P1 directions
        {0x1800 | 0x6000, 0, 0, 0x0},    // all four P2 directions
        {0x0800 | 0x4000, 0, 0, 0x4800}, // P2 up and right stay
        {0x3u << 22 | 1u << 24, 1, 0, 1u << 23 | 1u << 24},
        {0x3u << 22 | 1u << 24, 0, 1, 1u << 22 | 1u << 24},
        {0x3u << 22 | 1u << 24, 1, 1, 1u << 24}, // the service coin is never masked
        {0xFC000000u, 0, 0, 0xFC000000u},
    };
    for (const row &r : rows) {
        g_board->coin_lockout1 = r.lock1;
        g_board->coin_lockout2 = r.lock2;
        adapter_set_inputs(r.in);
        EXPECT_EQ(g_board->inputs, r.stored) << std::hex << r.in;
    }
}

TEST_F(adapter_board, dip_memory_reaches_the_board_at_reset) {
    // A new board starts with the power-on bytes; the adapter's memory
    // reaches it at its reset and on every later set_dips.
    g_dip_memory[0] = g_dip_memory[1] = g_dip_memory[2] = 0;
    adapter_load_and_start_orvane(test::testrom_path(0).c_str(), nullptr, 0);
    EXPECT_EQ(g_board->dip_a, 0xFF);
    EXPECT_EQ(g_board->dip_b, 0xFC);
    EXPECT_EQ(g_board->dip_c, 0x9F);
    adapter_reset();
    EXPECT_EQ(g_board->dip_a | g_board->dip_b | g_board->dip_c, 0);
    adapter_unload();
    // Set while no board is loaded, so the words must wait in the adapter's memory. Only their low
    // bytes reach the board: 0x1234 gives 0x34 and 0xAB56 gives 0x56.
    const uint16_t words[3] = {0x1234, 0xAB56, 0x0078};
    adapter_set_dips(words);
    adapter_load_and_start_orvane(test::testrom_path(0).c_str(), nullptr, 0);
    EXPECT_EQ(g_board->dip_a, 0xFF);
    adapter_reset();
    EXPECT_EQ(g_board->dip_a, 0x34);
    EXPECT_EQ(g_board->dip_b, 0x56);
    EXPECT_EQ(g_board->dip_c, 0x78);
    const uint16_t more[3] = {1, 2, 3};
    adapter_set_dips(more);
    EXPECT_EQ(g_board->dip_c, 3);
    // dip_c, now 3, is the high byte of the word read here, and the low byte reads 0xFF.
    EXPECT_EQ(g_board->read16(0x80001E, 0xFFFF), 0x03FF);
}

// Writes bytes at a 68000 address into work_ram, which holds 16-bit words, and keeps the other
// half of each word. Big-endian order puts an even address in the high byte: 0xFF8ACE is bits 8 to
// 15 of word 0x8ACE >> 1 = 0x4567. Needs a loaded board.
void put_bytes(uint32_t address, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) {
        uint16_t &w = g_board->work_ram[(address & 0xFFFF) >> 1];
        w = (address & 1) ? uint16_t((w & 0xFF00) | b) : uint16_t((w & 0x00FF) | b << 8);
        ++address;
    }
}

TEST_F(adapter_board, gadgets_read_bcd_from_work_ram) {
    char text[64];
    ASSERT_TRUE(gadget_version(text, sizeof text));
    EXPECT_STREQ(text, "Orvane");
    struct timer_row {
        uint8_t v;
        const char *text;
    } timers[] = {{0x99, "Time 99"}, {0x05, "Time 5"}, {0x00, "Time 0"},
                  {0x10, "Time 10"}, {0xA0, nullptr},  {0x0A, nullptr}};
    for (const timer_row &r : timers) {
        put_bytes(0xFF8ACE, {r.v});
        // The '-' shows whether the gadget wrote: on a digit above 9, in either half of the byte,
        // it must return false and leave the text alone.
        std::strcpy(text, "-");
        EXPECT_EQ(gadget_timer(text, sizeof text), r.text != nullptr) << int(r.v);
        EXPECT_STREQ(text, r.text ? r.text : "-");
    }
    struct score_row {
        // Four bytes, most significant first, two digits each: 00 12 34 50 reads as 00123450, and
        // the leading zeros are dropped.
        std::initializer_list<uint8_t> v;
        const char *text;
    } scores[] = {{{0x00, 0x12, 0x34, 0x50}, "1P 123450"},
                  {{0, 0, 0, 0}, "1P 0"},
                  {{0x98, 0x76, 0x54, 0x32}, "1P 98765432"},
                  {{0x00, 0x00, 0x0A, 0x00}, nullptr},
                  {{0xA0, 0, 0, 0}, nullptr}};
    for (const score_row &r : scores) {
        put_bytes(0xFF8660, r.v);
        std::strcpy(text, "-");
        EXPECT_EQ(gadget_score_p1(text, sizeof text), r.text != nullptr);
        EXPECT_STREQ(text, r.text ? r.text : "-");
    }
    put_bytes(0xFF8960, {0x00, 0x00, 0x07, 0x00});
    ASSERT_TRUE(gadget_score_p2(text, sizeof text));
    EXPECT_STREQ(text, "2P 700");
    ASSERT_TRUE(gadget_score_p2(text, 4)); // cut, terminated
    EXPECT_STREQ(text, "2P ");
}

TEST_F(adapter_board, picture_and_fingerprint) {
    EXPECT_EQ(adapter_rom_fingerprint(), g_board->roms.fingerprint);
    EXPECT_NE(adapter_rom_fingerprint(), 0u);
    run(2);
    // Sets the top byte of the palette entry behind the first visible pixel, which the adapter
    // must mask out. Without this the loop below could pass merely because the palette's top bytes
    // were zero already.
    g_board->video.palette[g_board->video.frame.at(64, 16) % 3072] |= 0xFF000000u;
    std::vector<uint32_t> picture(384 * 224, 0xFFFFFFFFu);
    adapter_video_frame_32(picture.data());
    for (uint32_t p : picture) ASSERT_EQ(p >> 24, 0u);
}

std::vector<uint32_t> grab() {
    std::vector<uint32_t> picture(384 * 224);
    adapter_video_frame_32(picture.data());
    return picture;
}

// The visible pens of the frame, as the grab reads them.
std::vector<uint16_t> visible_pens() {
    std::vector<uint16_t> pens;
    // Goes row by row over 224 rows of 384 pixels, so that pens[i] belongs to pixel i of grab:
    // (64, 16) is index 0 and (64, 17) is index 384.
    for (int y = 16; y < 240; ++y)
        for (int x = 64; x < 448; ++x) pens.push_back(g_board->video.frame.at(x, y));
    return pens;
}

// A state holds no picture, so a load draws the loaded moment again from its
// video RAM, registers, palette and latched sprite list. The vblank drew its
// sprites from the list latched a frame earlier, which no state holds: only
// sprite pixels may differ from the picture grabbed at the save, and with
// that list put back the frame is the same pen for pen.
TEST_F(adapter_board, load_shows_the_loaded_moment) {
    run(59);
    // Taken one frame early: this is the list that the 60th frame draws its sprites from, and by
    // the time of the save a newer one is latched.
    const std::vector<uint16_t> sprites_drawn(g_board->video.sprite_copy, g_board->video.sprite_copy + 0x400);
    run(1);
    const std::vector<uint32_t> at_save = grab();
    const std::vector<uint16_t> pens_at_save = visible_pens();
    size_t len = 0;
    void *state = adapter_save_state(&len);
    ASSERT_NE(state, nullptr);
    run(50);
    // If the picture had not changed, the comparison after the load would pass even with nothing
    // drawn again.
    ASSERT_NE(grab(), at_save);
    char err[128] = "";
    ASSERT_TRUE(adapter_load_state(state, len, err, sizeof err)) << err;
    const std::vector<uint32_t> loaded = grab();
    const std::vector<uint16_t> pens_loaded = visible_pens();
    size_t differ = 0, away = 0;
    for (size_t i = 0; i < loaded.size(); ++i) {
        if (loaded[i] == at_save[i]) continue;
        ++differ;
        // Pens below 0x200 count as sprite pixels. A sprite may have come or gone, so a difference
        // is excused if either frame has such a pen there; otherwise it lies in the layers and
        // fails the test.
        if (pens_at_save[i] >= 0x200 && pens_loaded[i] >= 0x200) ++away;
    }
    EXPECT_EQ(away, 0u) << differ << " pixels differ, " << away << " of them away from every sprite";
    std::printf("after the load %zu of %zu pixels differ from the grab at the save\n", differ, loaded.size());
    std::vector<uint8_t> again = save();
    EXPECT_TRUE(again.size() == len && std::memcmp(again.data(), state, len) == 0) << "the redraw changed the state";
    // adapter_save_state hands the buffer over to its caller, who releases it with free.
    std::free(state);

    std::memcpy(g_board->video.sprite_copy, sprites_drawn.data(), 0x800);
    g_board->video.redraw_frame();
    EXPECT_TRUE(visible_pens() == pens_at_save);
}

// A state that the board calls compatible loads: the check tries the load and
// puts the board back as it was. A payload that does not load is called
// damaged; only a sound header of another board, ROM set or build belongs
// elsewhere. A load that fails says both, whichever it was.
TEST_F(adapter_board, compatible_states_load_and_damage_is_named) {
    run(20);
    const std::vector<uint8_t> good = save();
    const char damaged[] = "The state file is damaged or does not match this version.";
    const char foreign[] = "This state belongs to another version, ROM revision or build of the runtime.";
    struct payload_case {
        const char *name;
        // Edits a fresh copy of the good state. As the names of the cases tell, byte 0 belongs to
        // the magic, 8 to the build, 12 to the version, 16 to the ROM set and 33 to the scheduler
        // quantum.
        std::function<void(std::vector<uint8_t> &)> change;
        const char *message; // null: compatible
    } cases[] = {
        {"as saved", [](std::vector<uint8_t> &) {}, nullptr},
        {"cut by one byte", [](std::vector<uint8_t> &p) { p.pop_back(); }, damaged},
        {"one byte more", [](std::vector<uint8_t> &p) { p.push_back(0); }, damaged},
        {"scheduler quantum changed", [](std::vector<uint8_t> &p) { p[33] ^= 1; }, damaged},
        {"magic broken", [](std::vector<uint8_t> &p) { p[0] = 'X'; }, damaged},
        {"only a header", [](std::vector<uint8_t> &p) { p.resize(20); }, damaged},
        {"another build", [](std::vector<uint8_t> &p) { p[8] ^= 1; }, foreign},
        {"another version", [](std::vector<uint8_t> &p) { p[12] ^= 1; }, foreign},
        {"another ROM set", [](std::vector<uint8_t> &p) { p[16] ^= 1; }, foreign},
    };
    for (const payload_case &c : cases) {
        std::vector<uint8_t> p = good;
        c.change(p);
        // Moves the board on from the good state, so that a check which loaded the payload and did
        // not put the board back would show in the bytes compared below.
        run(1);
        const std::vector<uint8_t> before = save();
        const std::vector<float> held = g_board->streams.ym_samples;
        char err[160] = "";
        EXPECT_EQ(adapter_state_compatible(p.data(), p.size(), err, sizeof err), c.message == nullptr) << c.name;
        EXPECT_STREQ(err, c.message ? c.message : "") << c.name;
        EXPECT_TRUE(save() == before) << c.name << ": the check changed the board";
        EXPECT_TRUE(g_board->streams.ym_samples == held) << c.name << ": the check dropped held audio";
        std::strcpy(err, "");
        // Comes after the check because a load that works changes the board. A failed load gives
        // the damaged text for foreign payloads too, unlike the check.
        EXPECT_EQ(adapter_load_state(p.data(), p.size(), err, sizeof err), c.message == nullptr) << c.name;
        EXPECT_STREQ(err, c.message ? damaged : "") << c.name;
    }
}

} // namespace
} // namespace krv
