// Bad-input and round-trip tests of the settings store, the profile reader, the state
// container and the movie file.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <zlib.h>

#include "platform/files.h"
#include "tests/frontend/fe_test_util.h"

namespace {

// ---- INI store ----

TEST(IniStore, RoundTripKeepsUnknownEntriesInPlaceAndIsStable) {
    scratch_dir d;
    std::string path = d / "settings.ini";
    // The first line is a comment and the odd key has extra blanks. The expected text below shows
    // that neither survives: the file's own comment gives way to the store's header line, and
    // blanks around keys and values are trimmed while those inside them stay.
    write_text(path, "# comment\n[custom]\nmine = 1\n\n[display]\nvsync = 0\n  odd key  =  spaced value  \n"
                     "[later]\nx=y\n");
    fe_ini ini{};
    ASSERT_EQ(ini.load(path.c_str()), 1);
    // Changing an existing key keeps its place, while a key of a new section goes after everything
    // read. So vsync changes inside [display], and [audio] comes last in the saved text.
    ini.set("display", "vsync", "1");
    ini.set("audio", "volume", "80");
    ASSERT_EQ(ini.save(path.c_str()), 1);
    std::string first = read_text(path);
    EXPECT_EQ(first, "# Settings written by the frontend. Safe to edit while the game is closed.\n"
                     "\n[custom]\nmine = 1\n"
                     "\n[display]\nvsync = 1\nodd key = spaced value\n"
                     "\n[later]\nx = y\n"
                     "\n[audio]\nvolume = 80\n");
    // The saved text must be a fixed point: reading and writing it again gives the same bytes. A
    // header line kept as an entry or written twice would show up here.
    fe_ini again{};
    ASSERT_EQ(again.load(path.c_str()), 1);
    std::string path2 = d / "second.ini";
    ASSERT_EQ(again.save(path2.c_str()), 1);
    EXPECT_EQ(read_text(path2), first);
    ini.clear();
    again.clear();
}

TEST(IniStore, LineRules) {
    scratch_dir d;
    std::string path = d / "s.ini";
    std::string long_key(70, 'k');
    std::string long_section(60, 's');
    // Line by line: top comes before any section and lands in the section named "". A line without
    // '=' stores nothing. The second dup replaces the first. Lines starting with ';' or '#' are
    // skipped. Opening [display] again continues the same section, and the '\r' of "dup2=\r\n" is
    // not part of the value, which is empty.
    write_text(path, "top = 1\n[display]\nscale_mode\n[broken\nafter = 2\n" + long_key + " = v\n[" + long_section +
                         "]\ndup = a\ndup = b\n;c = 3\n#d = 4\nnoeq\n[display]\ndup2=\r\n");
    fe_ini ini{};
    ASSERT_EQ(ini.load(path.c_str()), 1);
    EXPECT_STREQ(ini.find("", "top"), "1");
    EXPECT_EQ(ini.find("display", "scale_mode"), nullptr);
    EXPECT_STREQ(ini.find("display", "after"), "2"); // "[broken" is ignored
    // Names that are too long are cut, not dropped: 63 of the 70 key characters and 47 of the 60
    // section characters are kept. A lookup has to use the cut name.
    EXPECT_STREQ(ini.find("display", std::string(63, 'k').c_str()), "v");
    std::string cut_section(47, 's');
    EXPECT_STREQ(ini.find(cut_section.c_str(), "dup"), "b");
    EXPECT_EQ(ini.find(cut_section.c_str(), ";c"), nullptr);
    EXPECT_STREQ(ini.find("display", "dup2"), "");
    // The entries are counted directly, because find alone would not show a second dup stored
    // behind the first.
    int dups = 0;
    for (int i = 0; i < ini.count; i++) dups += std::strcmp(ini.entries[i].key, "dup") == 0;
    EXPECT_EQ(dups, 1);
    std::string big(3000, 'v');
    // A value that is too long is cut as well: 3000 characters give 2047, while the refused value
    // below gives 0.
    EXPECT_EQ(ini.set("x", "big", big.c_str()), 2047);
    // A line break would add keys to the file, so it is refused.
    EXPECT_EQ(ini.set("paths", "rom_x", "/a\n[ui]\nversion = evil"), 0);
    EXPECT_EQ(ini.find("paths", "rom_x"), nullptr);
    ini.clear();
}

TEST(IniStore, ManyInterleavedSectionsKeepTheirOrder) {
    // Sections come back grouped in the order of their first entry, keys in
    // their first order with their last values; equal keys in other sections
    // stay apart.
    scratch_dir d;
    std::string path = d / "many.ini";
    std::string text;
    // Entry i goes to section i % 37 under key i / 37, so consecutive lines always change section.
    // 3000 is 37 * 81 + 3, so s0 to s2 get keys k0 to k81 and the other sections stop at k80. That
    // is why s36 has k80 = 80 * 37 + 36 = 2996 but no k81.
    for (int i = 0; i < 3000; i++)
        text += "[s" + std::to_string(i % 37) + "]\nk" + std::to_string(i / 37) + " = " + std::to_string(i) + "\n";
    // Section s5, key k0 is entry 5 of the loop. Setting it again must replace that value without
    // adding an entry, so the count stays at 3000 and the key keeps its first place in the saved
    // file.
    text += "[s5]\nk0 = last\n";
    write_text(path, text);
    fe_ini ini{};
    ASSERT_EQ(ini.load(path.c_str()), 1);
    EXPECT_EQ(ini.count, 3000);
    EXPECT_STREQ(ini.find("s5", "k0"), "last");
    EXPECT_STREQ(ini.find("s6", "k0"), "6");
    EXPECT_STREQ(ini.find("s36", "k80"), "2996");
    EXPECT_EQ(ini.find("s36", "k81"), nullptr);
    ASSERT_EQ(ini.save(path.c_str()), 1);
    std::string want = "# Settings written by the frontend. Safe to edit while the game is closed.\n";
    for (int s = 0; s < 37; s++) {
        want += "\n[s" + std::to_string(s) + "]\n";
        // Stepping by 37 from s visits the entries of one section in the order they were first
        // read, which is the order the saved file has to show.
        for (int i = s; i < 3000; i += 37)
            want += "k" + std::to_string(i / 37) + " = " + (i == 5 ? std::string("last") : std::to_string(i)) + "\n";
    }
    EXPECT_EQ(read_text(path), want);
    ini.clear();
}

TEST(IniStore, KeyCountIsBoundedBeforeTheStoreGrows) {
    // Each entry is a fixed record of some 2 KiB, so a small file of many short
    // lines must not become gigabytes; up to the bound, every key is kept.
    scratch_dir d;
    std::string path = d / "keys.ini";
    // Loading stops short of the full limit by the number of entries reserved for the program's
    // own keys, so that a file that could just be read can still be saved after those keys are
    // added.
    const int most = fe_settings_max_entries - fe_settings_own_entries;
    auto file_of = [&](int keys) {
        std::string text = "[s]\n";
        // Every seventh key gets the line "k0==x", which must split at the first '=' into k0 and
        // "=x". The others have empty values and count towards the limit all the same.
        for (int i = 0; i < keys; i++) text += "k" + std::to_string(i) + "=" + (i % 7 ? "" : "=x") + "\n";
        write_text(path, text);
    };
    fe_ini ini{};
    ini.set("mine", "a", "1");
    file_of(most); // with the one entry already held, one too many
    // The limit applies to what the store holds after the load, not to the file alone: one entry
    // held plus the file's keys is one over. The refusal must leave the store as it was, with its
    // single entry.
    char why[160] = "";
    EXPECT_EQ(ini.load(path.c_str(), why, sizeof why), 0);
    EXPECT_EQ(std::string(why), "more than " + std::to_string(most) + " keys");
    EXPECT_EQ(ini.count, 1);
    EXPECT_STREQ(ini.find("mine", "a"), "1");
    // With the store emptied, the same file holds exactly the permitted number of keys and loads.
    ini.clear();
    ASSERT_EQ(ini.load(path.c_str()), 1);
    EXPECT_EQ(ini.count, most);
    EXPECT_STREQ(ini.find("s", "k0"), "=x");
    // What was read can be written back with the program's own keys added.
    for (int i = 0; i < fe_settings_own_entries; i++) ini.set("own", std::to_string(i).c_str(), "1");
    // The keys read plus the program's own now make exactly fe_settings_max_entries, which save
    // accepts.
    EXPECT_EQ(ini.save((d / "back.ini").c_str()), 1);
    // One entry over the maximum is caught by save, which fails and gives a reason mentioning
    // keys.
    ini.set("own", "one more", "1");
    EXPECT_EQ(ini.save((d / "back.ini").c_str(), why, sizeof why), 0);
    EXPECT_NE(std::strstr(why, "keys"), nullptr) << why;
    ini.clear();
}

TEST(IniStore, Numbers) {
    fe_ini ini{};
    struct row {
        const char *value;
        int expect;
    } rows[] = {{"75", 75}, {"0x40", 64}, {"010", 8}, {"loud", 80}, {"", 80}, {"-3px", -3}};
    // Numbers follow the C prefixes: 0x40 is hexadecimal 64 and 010 is octal 8. Reading stops at
    // the first character that does not fit, so "-3px" gives -3. With no digits at all, as in
    // "loud" or "", the caller's default of 80 is returned, the same as for a missing key.
    for (const row &r : rows) {
        ini.set("audio", "volume", r.value);
        EXPECT_EQ(ini.get_int("audio", "volume", 80), r.expect) << r.value;
    }
    EXPECT_EQ(ini.get_int("audio", "missing", 5), 5);
    ini.clear();
}

// ---- settings ----

TEST(Settings, DefaultsAndDipWords) {
    scratch_dir d;
    fake_app(d);
    EXPECT_EQ(g_fe.settings.window_scale, 3);
    EXPECT_EQ(g_fe.settings.volume, 80);
    // Bits outside a switch's mask stay 1, so a default word is 0xffff with the masked bits
    // replaced. For the first word that is (0xffff & ~3) | 2 = 0xfffe, for the second 0xffff &
    // ~0x10 = 0xffef.
    EXPECT_EQ(g_fe.settings.dips[0], 0xfffe); // lives: mask 3, default 2
    EXPECT_EQ(g_fe.settings.dips[1], 0xffef); // hard: mask 0x10, default 0
    EXPECT_EQ(g_fe.settings.gadgets[0].position, 1);
    EXPECT_EQ(g_fe.settings.gadgets[2].position, 3);
    EXPECT_EQ(fe_gadget_total(), 4);
    // Index 3 is the gadget named frame. The next test relies on this when it reads the "frame"
    // line back from gadgets[3].
    EXPECT_STREQ(fe_gadget_key(3), "frame");
}

TEST(Settings, BoundsAppliedAtLoad) {
    scratch_dir d;
    fake_app(d);
    // Each line holds a value that is out of range, not a number, or a list that is too long or
    // too short for a simple reading. The load must still succeed: bad values are corrected one by
    // one, and no single one spoils the file.
    write_text(g_fe.settings_path, "[display]\nwindow_scale = 12\ngamma = 10\npacing = 7\nvsync = 3\nrotation = -2\n"
                                   "[audio]\nlatency_ms = 5\nvolume = loud\nmute = -1\n"
                                   "[ui]\nrewind_mb = 4096\nslot = 11\naccent = 99\nrewind = 2\n"
                                   "[input]\np1_controller = 99\np2_controller = -5\ndeadzone = 1\nmenu_combo = 9\n"
                                   "p1_up = 40,-1\np1_a = 7,8,9\n"
                                   "[hotkeys]\nmenu = 1,2,3\n"
                                   "[gameplay.fake_a]\ndsw2 = 0x1FFFC\n"
                                   "[gadgets]\nfps = 1,9,7,9999,-9999\nframe = 1,2\n");
    ASSERT_EQ(fe_settings_load(), 1);
    const fe_settings &s = g_fe.settings;
    // Most numbers move to the nearest bound: window_scale 12 becomes 8, gamma 10 becomes 50,
    // latency_ms 5 becomes 16 and rewind_mb 4096 becomes 512. Text that is no number falls back to
    // the default, so volume stays at 80. p1_up does not take key 40 and ends up with 82. A switch
    // word keeps its low 16 bits, so 0x1FFFC becomes 0xFFFC.
    struct row {
        const char *name;
        // Lists are read by position: the first number of a binding is its key and the third its
        // button, and the second number of a hotkey is its alternative key. A gadget line gives
        // enabled, position, size and the two offsets. A list that ends early leaves the rest
        // alone, so "frame = 1,2" keeps the size of 1.
        int got, want;
    } rows[] = {
        {"window_scale", s.window_scale, 8},
        {"gamma", s.gamma, 50},
        {"pacing", s.pacing, 1},
        {"vsync", s.vsync, 1},
        {"rotation", s.rotation, 0},
        {"latency_ms", s.latency_ms, 16},
        {"volume", s.volume, 80},
        {"mute", s.mute, 0},
        {"rewind_mb", s.rewind_mb, 512},
        {"slot", g_fe.slot, 1},
        {"accent", s.accent, 6},
        {"rewind", s.rewind, 1},
        {"p1_controller", s.p1_controller, 7},
        {"p2_controller", s.p2_controller, -1},
        {"deadzone", s.deadzone, 5},
        {"menu_combo", s.menu_combo, 3},
        {"p1_up key", g_fe.bindings[0].key, 82},
        {"p1_a key", g_fe.bindings[1].key, 7},
        {"p1_a button", g_fe.bindings[1].button, 9},
        {"menu hotkey", g_fe.hotkeys[0].alt_key, 2},
        {"dsw2", s.dips[1], 0xfffc},
        {"fps enabled", s.gadgets[0].enabled, 1},
        {"fps position", s.gadgets[0].position, 5},
        {"fps size", s.gadgets[0].size, 2},
        {"fps offset_x", s.gadgets[0].offset_x, 400},
        {"fps offset_y", s.gadgets[0].offset_y, -300},
        {"frame enabled", s.gadgets[3].enabled, 1},
        {"frame position", s.gadgets[3].position, 2},
        {"frame size kept", s.gadgets[3].size, 1},
    };
    for (const row &r : rows) EXPECT_EQ(r.got, r.want) << r.name;
    g_fe.ini.clear();
}

TEST(Settings, SaveWritesSectionsInOrderAndRefusesLineBreaks) {
    scratch_dir d;
    fake_app(d);
    fe_copy(g_fe.rom_path, fe_path_max, "/roms/a.zip");
    // Written as it stands, this path would end its line early and add a second [ui] section with
    // a version key. The save leaves the whole entry out, key included, and still succeeds.
    fe_copy(g_fe.rom_paths[1], fe_path_max, "/roms/b\n[ui]\nversion = fake_b");
    ASSERT_EQ(fe_settings_save(), 1);
    std::string text = read_text(g_fe.settings_path);
    const char *order[] = {"[paths]", "[ui]",      "[display]",         "[audio]",
                           "[input]", "[hotkeys]", "[gameplay.fake_a]", "[gadgets]"};
    // Starting at 0 with a strict comparison also demands that something precedes the first
    // section, which the header line does.
    size_t at = 0;
    for (const char *sec : order) {
        // The search starts at the beginning each time, so it finds the first occurrence of a
        // section. A section written too early therefore fails the order check.
        size_t p = text.find(sec);
        ASSERT_NE(p, std::string::npos) << sec;
        EXPECT_GT(p, at) << sec;
        at = p;
    }
    EXPECT_NE(text.find("rom_fake_a = /roms/a.zip\n"), std::string::npos);
    EXPECT_EQ(text.find("rom_fake_b"), std::string::npos);
    EXPECT_EQ(text.find("version = fake_b"), std::string::npos);
    EXPECT_NE(text.find("dsw1 = 0xFFFE\ndsw2 = 0xFFEF\n"), std::string::npos);
    // Saving twice must not append, repeat or reorder anything: the second file has to equal the
    // first byte for byte.
    ASSERT_EQ(fe_settings_save(), 1);
    EXPECT_EQ(read_text(g_fe.settings_path), text);
    g_fe.ini.clear();
}

// ---- profiles ----

struct profile_case {
    const char *json;
    // Expected both as the return value of the parse and as the record's loaded field, which must
    // agree.
    int ok;
    const char *error; // expected error, or null
};

TEST(Profile, ParserErrorsAndLimits) {
    // The four texts surround the depth limit. Below the member x, 32 arrays are accepted and 33
    // refused, whether the innermost holds a value or nothing.
    std::string deep40 = "{\"x\":" + std::string(40, '[') + std::string(40, ']') + "}";
    std::string deep30 = "{\"x\":" + std::string(30, '[') + std::string(30, ']') + "}";
    std::string deep33 = "{\"x\":" + std::string(33, '[') + "1" + std::string(33, ']') + "}";
    std::string deep32 = "{\"x\":" + std::string(32, '[') + "1" + std::string(32, ']') + "}";
    // Numbers whose text is longer than a small buffer are read whole.
    std::string long_aspect = "{\"display\":{\"aspect\":5" + std::string(80, '0') + "}}";
    // A 1 with 400 zeros is beyond the range of a double. For the aspect this still counts as out
    // of range, while the same digits under a key the profile does not use give "number out of
    // range" in a later test.
    std::string huge_aspect = "{\"display\":{\"aspect\":1" + std::string(400, '0') + "}}";
    std::string long_fraction = "{\"display\":{\"aspect\":1." + std::string(100, '3') + "}}";
    std::string long_players = "{\"players\":" + std::string(70, '9') + "}";
    // Faults of the text and of a value's type carry the line they were found on. Range checks
    // such as "players must be 1-8" come without a line. Words that strtod would take, nan and
    // inf, are not accepted as numbers, and numbers that do not fit an int count as "expected a
    // number". Under an unused key, a word like tru is tried as a number last, hence that message.
    const profile_case cases[] = {
        {"{}", 1, nullptr},
        {"  {  }  \n", 1, nullptr},
        {"[]", 0, "line 1: expected an object"},
        {"", 0, "line 1: expected an object"},
        {"{\"a\" 1}", 0, "line 1: expected ':'"},
        {"{a:1}", 0, "line 1: expected a string"},
        {"{\"title\":5}", 0, "line 1: expected a string"},
        {"{\"players\":\"x\"}", 0, "line 1: expected a number"},
        {"{\"players\":nan}", 0, "line 1: expected a number"},
        {"{\"players\":inf}", 0, "line 1: expected a number"},
        {"{\"players\":1e10}", 0, "line 1: expected a number"},
        {"{\"players\":-3e9}", 0, "line 1: expected a number"},
        {"{\"year\":1e300}", 0, "line 1: expected a number"},
        {"{\"display\":{\"aspect\":nan}}", 0, "line 1: expected a number"},
        {"{\"players\":9}", 0, "players must be 1-8"},
        {"{\"players\":-4}", 1, nullptr},
        {"{\"display\":{\"aspect\":5}}", 0, "display.aspect is out of range"},
        {long_aspect.c_str(), 0, "display.aspect is out of range"},
        {huge_aspect.c_str(), 0, "display.aspect is out of range"},
        {long_fraction.c_str(), 1, nullptr},
        {long_players.c_str(), 0, "line 1: expected a number"},
        {"{\"display\":\n{\"aspect\":\"4:0\"}}", 0, "line 2: display.aspect must look like \"4:3\""},
        {"{\"display\":{\"aspect\":\"wide\"}}", 0, "line 1: display.aspect must look like \"4:3\""},
        {"{\"display\":{\"integer_scale\":1}}", 0, "line 1: expected true or false"},
        {"{\"display\":[]}", 0, "line 1: expected an object"},
        {"{\"display\":{\"a\":1 \"b\":2}}", 0, "line 1: expected ',' or '}'"},
        {"{\"features\":{\"rewind\":\"no\"}}", 0, "line 1: expected true or false"},
        {"{\"theme\":{\"accent\":3}}", 0, "line 1: expected a string"},
        {"{\"title\":\"abc", 0, "line 1: unterminated string"},
        {"{\"title\":\"abc\\", 0, "line 1: unterminated string"},
        {"{\"a\":1,}", 0, "line 1: expected a string"},
        {"{\"a\":1 2}", 0, "line 1: expected ',' or '}'"},
        {"{}{}", 0, "line 1: trailing data after the profile object"},
        {"{\"x\":[1,2", 0, "line 1: expected ',' or a closing bracket"},
        {"{\"x\":", 0, "line 1: unexpected end"},
        {"{\"x\":{\"k\" 1}}", 0, "line 1: expected ':'"},
        {"{\"x\":{1:1}}", 0, "line 1: expected a string"},
        {"{\"x\":tru}", 0, "line 1: expected a number"},
        {"{\n\"a\":1,\n\"b\":}", 0, "line 3: expected a number"},
        {deep40.c_str(), 0, "line 1: nesting too deep"},
        {deep30.c_str(), 1, nullptr},
        {deep32.c_str(), 1, nullptr},
        {deep33.c_str(), 0, "line 1: nesting too deep"},
    };
    for (const profile_case &c : cases) {
        fe_profile p;
        // The length is passed separately, so the reader works on a range of bytes and need not
        // look for a terminator.
        int ok = fe_profile_parse(&p, c.json, std::strlen(c.json));
        EXPECT_EQ(ok, c.ok) << c.json;
        EXPECT_EQ(p.loaded, c.ok) << c.json;
        // The message is compared only where one is expected. That an accepted profile leaves
        // error empty is checked by the test of mutated profiles.
        if (c.error) {
            EXPECT_STREQ(p.error, c.error) << c.json;
        }
    }
}

TEST(Profile, Values) {
    // The title appears twice and the later one wins. Unused keys hold nested objects and arrays
    // on purpose: they must be skipped as whole values so that the members after them are still
    // read.
    const char *json = "{\"id\":\"fake_a\",\"title\":\"Caf\\u00e9 \\\"x\\\" \\/ \\b\",\"year\":1994,"
                       "\"players\":2.9,\"display\":{\"aspect\":\"16:9\",\"rotation\":270,\"integer_scale\":null,"
                       "\"other\":{\"deep\":[1,2]}},\"features\":{\"rewind\":false,\"nvram\":true,\"foo\":1},"
                       "\"theme\":{\"accent\":\"Jade\"},\"title\":\"Later\",\"unknown\":[true,false,null,\"s\"]}";
    fe_profile p;
    ASSERT_EQ(fe_profile_parse(&p, json, std::strlen(json)), 1) << p.error;
    EXPECT_STREQ(p.title, "Later");
    EXPECT_STREQ(p.year, "1994");
    // Fractions are cut off rather than rounded: 2.9 players are 2.
    EXPECT_EQ(p.players, 2);
    EXPECT_NEAR(p.aspect, 16.0 / 9.0, 1e-9);
    EXPECT_EQ(p.rotation, 270);
    // -1 means the profile says nothing. An explicit null and a missing entry, such as the gadgets
    // feature below, both end up that way, so they can be told apart from false, which is 0.
    EXPECT_EQ(p.integer_scale, -1);
    EXPECT_EQ(p.features[fe_feat_rewind], 0);
    EXPECT_EQ(p.features[fe_feat_nvram], 1);
    EXPECT_EQ(p.features[fe_feat_gadgets], -1);
    EXPECT_STREQ(p.accent, "Jade");

    const char *esc = "{\"title\":\"Caf\\u00e9 \\\"q\\\" \\/\\b\\f\\n\"}";
    ASSERT_EQ(fe_profile_parse(&p, esc, std::strlen(esc)), 1);
    EXPECT_STREQ(p.title, "Caf? \"q\" /bf\n");
    std::string long_title = "{\"title\":\"" + std::string(200, 't') + "\",\"id\":\"z\"}";
    ASSERT_EQ(fe_profile_parse(&p, long_title.c_str(), long_title.size()), 1);
    // A long title is cut to 95 characters, but the reader still moves past its full text, or the
    // id behind it would be lost.
    EXPECT_EQ(std::strlen(p.title), 95u);
    EXPECT_STREQ(p.id, "z");
}

// Text the JSON grammar refuses, and text made to hurt a parser (deep
// nesting, huge numbers, bytes that are no UTF-8, NUL bytes): refused at its
// place, with nothing of the profile kept. Raw UTF-8 is kept as written.
TEST(Profile, StrictJsonAndHostileInput) {
    using namespace std::string_literals;
    // One hundred thousand open levels and no closing brace: a reader that recursed for each of
    // them could run out of stack. The nesting limit must answer first, before the missing end is
    // noticed.
    std::string deep_objects = "{\"title\":\"T\",\"x\":";
    for (int i = 0; i < 100000; i++) deep_objects += "{\"a\":";
    const struct {
        // A std::string with its size is needed because some cases contain NUL bytes. Their
        // literals carry the s suffix, since conversion from a plain literal would stop at the
        // first NUL.
        std::string json;
        const char *error;
    } cases[] = {
        {"{\"title\":\"T\",\"x\":" + std::string(100000, '['), "line 1: nesting too deep"},
        {deep_objects, "line 1: nesting too deep"},
        {"{\"title\":\"T\",\n\"x\":\n" + std::string(40, '['), "line 3: nesting too deep"},
        {"{\"title\":\"T\",\"x\":1" + std::string(400, '0') + "}", "line 1: number out of range"},
        {"{\"title\":\"T\",\"players\":-1" + std::string(400, '0') + "}", "line 1: expected a number"},
        {"{\"title\":\"bad \xff\xfe utf-8\"}", "line 1: invalid character or escape in a string"},
        {"{\"title\":\"T\",\"subtitle\":\"nul \0 inside\"}"s, "line 1: invalid character or escape in a string"},
        {"{\"title\":\"T\",\n\"id\":\"a\tb\"}", "line 2: invalid character or escape in a string"},
        {"{\"title\":\"\\x41\"}", "line 1: invalid character or escape in a string"},
        {"{\"title\":\"\\ud800 alone\"}", "line 1: invalid character or escape in a string"},
        {"{\"title\":\"T\"}\0"s, "line 1: trailing data after the profile object"},
        {"{\"title\":\"T\",\0\"id\":\"a\"}"s, "line 1: expected a string"},
        {"\0{}"s, "line 1: expected an object"},
        {"\xEF\xBB\xBF{\"title\":\"T\"}", "line 1: expected an object"},
        {"{\"title\":\"T\",\"players\":2,\n\"id\":5\n}", "line 2: expected a string"},
        {"{\"title\":\"T\",\"x\":1\n,\n\"y\":}", "line 3: expected a number"},
    };
    for (const auto &c : cases) {
        fe_profile p;
        EXPECT_EQ(fe_profile_parse(&p, c.json.data(), c.json.size()), 0) << c.error;
        EXPECT_STREQ(p.error, c.error);
        EXPECT_EQ(p.loaded, 0);
        // In several cases the title "T" was read correctly before the fault, so an empty title
        // here proves that a failed parse takes back what it had stored.
        EXPECT_STREQ(p.title, "") << c.error;
    }
    const char *utf8 = "{\"title\":\"Caf\xc3\xa9 \\u00e9\"}";
    fe_profile p;
    ASSERT_EQ(fe_profile_parse(&p, utf8, std::strlen(utf8)), 1) << p.error;
    // Raw UTF-8 bytes pass through unchanged, while the same letter written as an escape turns
    // into '?'.
    EXPECT_STREQ(p.title, "Caf\xc3\xa9 ?");
}

// Mutated profiles: whatever the bytes, the reader comes back with the record
// either loaded or holding nothing but one of its reasons, at a line of the text.
TEST(Profile, MutatedProfilesAreReadOrRefusedCleanly) {
    // Two valid starting points: a compact one using the common members and one spread over
    // several lines, so that errors can also fall on lines after the first.
    const std::string seeds[] = {
        "{\"id\":\"fake_a\",\"title\":\"Caf\\u00e9 \\\"x\\\"\",\"year\":1994,\"players\":2,"
        "\"display\":{\"aspect\":\"16:9\",\"rotation\":270,\"integer_scale\":null,\"other\":{\"deep\":[1,[2]]}},"
        "\"features\":{\"rewind\":false,\"nvram\":true},\"theme\":{\"accent\":\"Jade\"},\"unknown\":[true,\"s\"]}",
        "{\n  \"title\": \"Renamed\",\n  \"rom_hint\": \"x.zip\",\n  \"display\": {\"aspect\": 1.5e0},\n"
        "  \"year\": \"1994\",\n  \"x\": [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[-0.5]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]\n}\n",
    };
    // These reasons must follow a "line N: " prefix. The two in unplaced below must appear without
    // one. A new message in the reader has to be added to the matching list, or this test stops at
    // it.
    const std::vector<std::string> reasons = {"expected an object",
                                              "expected a string",
                                              "expected ':'",
                                              "expected a number",
                                              "expected true or false",
                                              "expected ',' or '}'",
                                              "expected ',' or a closing bracket",
                                              "unterminated string",
                                              "unexpected end",
                                              "nesting too deep",
                                              "trailing data after the profile object",
                                              "display.aspect must look like \"4:3\"",
                                              "invalid character or escape in a string",
                                              "number out of range"};
    const std::vector<std::string> unplaced = {"players must be 1-8", "display.aspect is out of range"};
    const char punctuation[] = "{}[]\":,\\-.0e9 \nntu\"";
    // The text "[]" is refused before any member is read, so this record shows what a refused
    // profile looks like. Every later refusal is compared with it.
    fe_profile cleared;
    fe_profile_parse(&cleared, "[]", 2);
    // A fixed starting value makes each run produce the same 20000 texts, so a failure can be
    // repeated.
    uint64_t state = 2024;
    auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of a generator modulo 2^64 repeat after short cycles, so only the top 31
        // bits are used.
        return uint32_t(state >> 33);
    };
    int loaded = 0, refused = 0;
    for (int i = 0; i < 20000; i++) {
        std::string s = seeds[i % 2];
        // One to four changes are made per text. The check for an empty string matters because a
        // cut or an erase can remove everything, and the next modulo by s.size() would then divide
        // by zero.
        for (int m = 1 + int(next() % 4); m > 0 && !s.empty(); m--) {
            size_t at = next() % s.size();
            // Half of the characters are arbitrary bytes and half come from JSON's own
            // punctuation, which gets further into the grammar. The - 1 leaves out the terminating
            // NUL of the array.
            char ch = (next() & 1) ? char(next()) : punctuation[next() % (sizeof punctuation - 1)];
            switch (next() % 5) {
            case 0: s[at] = ch; break;
            case 1: s.insert(at, 1, ch); break;
            case 2: s.erase(at, 1 + next() % 4); break;
            case 3: s.resize(at); break;
            // Up to 40 opening brackets at once are enough to cross the nesting limit of 32 in a
            // single step.
            default: s.insert(at, std::string(1 + next() % 40, (next() & 1) ? '[' : '{')); break;
            }
        }
        fe_profile p;
        int ok = fe_profile_parse(&p, s.data(), s.size());
        ASSERT_EQ(p.loaded, ok) << s;
        if (ok) {
            ASSERT_STREQ(p.error, "") << s;
            // The size of title serves as the bound for all seven texts. A string without its
            // terminator would run past it.
            for (const char *text : {p.id, p.title, p.subtitle, p.manufacturer, p.year, p.rom_hint, p.accent})
                ASSERT_LT(std::strlen(text), sizeof p.title) << s;
            loaded++;
            continue;
        }
        refused++;
        // This compares raw bytes up to the error member, so it covers only what the struct
        // declares before error. A field added after it would go unchecked here.
        ASSERT_EQ(std::memcmp(&p, &cleared, offsetof(fe_profile, error)), 0) << s;
        std::string error = p.error;
        int line = 0, used = 0;
        // %n does not count in the result of sscanf, so a match still returns 1. used stays 0
        // unless the ": " was found too, and otherwise gives the offset where the reason starts.
        if (std::sscanf(p.error, "line %d: %n", &line, &used) == 1 && used > 0) {
            ASSERT_GE(line, 1) << s;
            // A text with n line breaks has n + 1 lines, so no reported line may be greater than
            // that.
            ASSERT_LE(line, 1 + std::count(s.begin(), s.end(), '\n')) << s;
            ASSERT_NE(std::find(reasons.begin(), reasons.end(), error.substr(size_t(used))), reasons.end()) << error;
        } else {
            ASSERT_NE(std::find(unplaced.begin(), unplaced.end(), error), unplaced.end()) << error;
        }
    }
    // Both outcomes must occur often enough, or the checks inside the loop would prove little.
    EXPECT_GT(loaded, 100);
    EXPECT_GT(refused, 10000);
}

TEST(Profile, ApplyAndFeatures) {
    scratch_dir d;
    fake_app(d);
    fe_mkdirs((d / "profiles").c_str());
    // The profile's file name carries the id of the version it belongs to, here fake_a.
    std::string path = d / "profiles/fake_a.json";
    write_text(path, "{\"title\":\"Renamed\",\"rom_hint\":\"../evil.zip\",\"display\":{\"rotation\":90,\"aspect\":1.5},"
                     "\"features\":{\"rewind\":false,\"nvram\":true}}");
    fe_profile_apply(nullptr);
    EXPECT_EQ(g_fe.profile.loaded, 1);
    EXPECT_STREQ(g_fe.adapter->title, "Renamed");
    EXPECT_STREQ(g_fe.adapter->rom_hint, "fakea.zip"); // a hint naming a path is ignored
    // The profile states degrees and the adapter counts quarter turns, so 90 becomes 1.
    EXPECT_EQ(g_fe.adapter->rotation, 1);
    EXPECT_DOUBLE_EQ(g_fe.adapter->aspect, 1.5);
    // A profile can switch a feature off, as with rewind, but cannot provide one the adapter
    // lacks: nvram was asked for and shows as "unsupported". Without such a request it reads
    // "n/a", as in the second half of this test.
    EXPECT_STREQ(g_fe.feature_summary, "save_states: on,  rewind: off,  nvram: unsupported,  input_movies: on,  "
                                       "gadgets: on,  input_display: on,  screenshots: on,  widescreen: n/a");

    // A fresh start is needed because applying the profile changed the adapter itself. The old
    // title has to be back before the next profile is tried.
    fake_app(d);
    // The file is named for fake_a but its id says fake_b. The whole profile is then ignored, so
    // the title keeps its built-in value and all features keep their defaults.
    write_text(path, "{\"id\":\"fake_b\",\"title\":\"Other\"}");
    fe_profile_apply(nullptr);
    EXPECT_EQ(g_fe.profile.loaded, 0);
    EXPECT_STREQ(g_fe.adapter->title, "Alpha");
    EXPECT_STREQ(g_fe.feature_summary, "save_states: on,  rewind: on,  nvram: n/a,  input_movies: on,  "
                                       "gadgets: on,  input_display: on,  screenshots: on,  widescreen: n/a");
    fake_app(d);
    // 45 degrees is not a quarter turn, so the adapter keeps its rotation of 0.
    write_text(path, "{\"display\":{\"rotation\":45}}");
    fe_profile_apply(nullptr);
    EXPECT_EQ(g_fe.adapter->rotation, 0);
}

// ---- state container ----

struct loaded_fake {
    // Members are built in the order of their declaration and destroyed in reverse, so the folder
    // is there before the constructor body uses it and goes last.
    scratch_dir dir;
    std::vector<uint32_t> picture;
    std::vector<int16_t> audio;
    // Builds a running game on top of the global g_fe: variant 0 is the version fake_a, variant 1
    // is fake_b. Since g_fe is shared, two of these should not be alive at once.
    loaded_fake(int variant = 0) {
        audio.assign(1024 * 2 + 16, 0);
        fake_app(dir, variant);
        std::string rom = dir / "rom.bin";
        fake_write_rom(rom.c_str(), variant);
        char err[200];
        // EXPECT is used because the ASSERT macros return from the function they are in, which
        // does not work in a constructor.
        EXPECT_TRUE(g_fe.adapter->load_and_start(rom.c_str(), err, sizeof err));
        g_fe.rom_loaded = 1;
        // 64 by 48 pixels, twice the 32 by 24 of the thumbnail in each direction.
        picture.assign(64 * 48, 0);
        g_fe.picture = picture.data();
        g_fe.audio_buffer = audio.data();
        // The picture is drawn once here so that a state built right away has real pixels to make
        // its thumbnail from.
        g_fe.adapter->video_frame_32(g_fe.picture);
    }
    // g_fe outlives this object, so its pointers must be reset before the vectors they point into
    // are destroyed.
    ~loaded_fake() {
        g_fe.picture = nullptr;
        g_fe.audio_buffer = nullptr;
    }
};

std::vector<uint8_t> build_state() {
    size_t size = 0;
    uint8_t *b = fe_state_build(&size);
    std::vector<uint8_t> v(b, b + size);
    // The builder hands over a malloc'ed block, so its bytes are copied into the vector before it
    // is freed.
    std::free(b);
    return v;
}

// Writes x with its lowest byte first: 0x01020304 becomes 04 03 02 01. The bytes are overwritten
// in place, so at + 4 must not exceed the size.
void put32(std::vector<uint8_t> &v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; i++) v[at + size_t(i)] = uint8_t(x >> (8 * i));
}

// The last four bytes of a container are the CRC-32 of all bytes before them. Tests that change a
// field call this afterwards, or the checksum error would hide the check they aim at. The vector
// must hold at least four bytes.
void fix_crc(std::vector<uint8_t> &v) { put32(v, v.size() - 4, uint32_t(crc32(0, v.data(), uInt(v.size() - 4)))); }

// Turns the result into a single string, "ok" or the error text, so that tests can compare it
// directly. info may be left out.
std::string parse_error(const std::vector<uint8_t> &v, fe_slot_info *info = nullptr) {
    char err[200] = "";
    size_t plen = 0;
    const uint8_t *p = fe_state_parse(v.data(), v.size(), info, &plen, err, sizeof err);
    return p ? std::string("ok") : std::string(err);
}

TEST(StateContainer, BuildLayoutAndRoundTrip) {
    loaded_fake f;
    fake_board.frame = 77;
    fake_board.acc = 0xdeadbeef;
    // A count above 32 bits: the file keeps only the low half, so 0x100000005 is stored and read
    // back as 5.
    g_fe.frame_count = 0x100000005ull;
    std::vector<uint8_t> v = build_state();
    // T is the thumbnail at two bytes a pixel, 1536 in all. L is the payload: four bytes of the
    // adapter's own, then the board state.
    const size_t T = 32 * 24 * 2, L = 4 + sizeof(fake_board_state);
    // The file is a 96-byte header, the thumbnail, a 4-byte payload length, the payload and a
    // 4-byte checksum.
    ASSERT_EQ(v.size(), 100 + T + L + 4);
    EXPECT_EQ(std::memcmp(v.data(), "FESTATE1", 8), 0);
    EXPECT_EQ(v[8], 2);
    EXPECT_STREQ(reinterpret_cast<const char *>(v.data() + 12), "fake_a");
    EXPECT_STREQ(reinterpret_cast<const char *>(v.data() + 44), "0.1.0");
    EXPECT_EQ(v[88], 5); // frame count, low 32 bits
    EXPECT_EQ(v[92], 32);
    EXPECT_EQ(v[94], 24);
    uint32_t px = g_fe.picture[2 * 64 + 2]; // thumbnail (1,1) is picture (2,2)
    // Thumbnail pixels have 5 bits of red, 6 of green and 5 of blue. 0xFF8040, for example, gives
    // 31, 32 and 8, which pack to 0xFC08.
    uint16_t expect = uint16_t(((px >> 16 & 0xff) >> 3) << 11 | ((px >> 8 & 0xff) >> 2) << 5 | ((px & 0xff) >> 3));
    // Row 1, column 1 of a 32-pixel row is pixel 33, so its two bytes are at 96 + 66 = 162, low
    // byte first.
    size_t at = 96 + (1 * 32 + 1) * 2;
    EXPECT_EQ(uint16_t(v[at] | v[at + 1] << 8), expect);
    char err[200];
    size_t plen = 0;
    fe_slot_info info{};
    const uint8_t *payload = fe_state_parse(v.data(), v.size(), &info, &plen, err, sizeof err);
    ASSERT_NE(payload, nullptr) << err;
    ASSERT_EQ(plen, L);
    fake_board_state saved;
    // Copied with memcpy because the payload sits at an arbitrary offset and may not be aligned
    // for the struct.
    std::memcpy(&saved, payload + 4, sizeof saved);
    EXPECT_EQ(saved.acc, 0xdeadbeefu);
    EXPECT_EQ(info.frames, 5u);
    EXPECT_EQ(info.thumb_width, 32u);
}

TEST(StateContainer, EveryFlippedByteIsCaught) {
    loaded_fake f;
    std::vector<uint8_t> v = build_state();
    // The first 8 bytes are left out because damage there is reported as "not a save state". From
    // byte 8 on, the checksum has to be tested before any field is believed, so even a changed
    // version byte gives the checksum error. Flipping one bit always changes a CRC-32.
    for (size_t i = 8; i < v.size(); i++) {
        std::vector<uint8_t> m = v;
        m[i] ^= 0x40;
        EXPECT_EQ(parse_error(m), "file is damaged (checksum mismatch)") << i;
    }
}

TEST(StateContainer, ChecksInOrder) {
    loaded_fake f;
    const std::vector<uint8_t> good = build_state();
    // 96 + 1536 = 1632, the offset of the 4-byte payload length. The payload itself starts four
    // bytes later.
    const size_t thumb_end = 96 + 32 * 24 * 2;
    // clang-format off
    struct mutation {
        const char *name;
        // Each change is a lambda without captures so that it converts to a plain function
        // pointer. The offset of the payload length is therefore passed in as an argument. Most of
        // them repair the checksum, which takes the parser past that check to the one under test.
        void (*apply)(std::vector<uint8_t> &v, size_t thumb_end);
        // The sizes are chosen at the edges: 87 is one less than the smallest version 1 file (80 +
        // 4 + 4), and 100 is too short for version 2, which needs 96 + 4 + 4. Payload lengths near
        // 2^32 would wrap if added up in 32 bits, and must come out as a size mismatch.
        const char *error;
    } cases[] = {
        {"87 bytes", [](std::vector<uint8_t> &v, size_t) { v.resize(87); }, "file is truncated"},
        {"not magic", [](std::vector<uint8_t> &v, size_t) { v[0] = 'X'; }, "not a save state"},
        {"version 3", [](std::vector<uint8_t> &v, size_t) { v[8] = 3; fix_crc(v); },
         "unsupported container version 3"},
        {"100-byte v2", [](std::vector<uint8_t> &v, size_t) { v.resize(100); fix_crc(v); }, "file is truncated"},
        {"other version", [](std::vector<uint8_t> &v, size_t) {
             // The id of another known version is reported by its title, Beta. An id nobody knows
             // is shown as it stands in the file, as the next two cases expect.
             std::memset(v.data() + 12, 0, 32); std::memcpy(v.data() + 12, "fake_b", 6); fix_crc(v); },
         "state belongs to another game or version (Beta)"},
        {"unknown id is text", [](std::vector<uint8_t> &v, size_t) {
             std::memset(v.data() + 12, 0, 32); std::memcpy(v.data() + 12, "%s%n%x", 6); fix_crc(v); },
         "state belongs to another game or version (%s%n%x)"},
        {"full id without NUL", [](std::vector<uint8_t> &v, size_t) { std::memset(v.data() + 12, 'a', 32); fix_crc(v); },
         "state belongs to another game or version (aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa)"},
        {"fingerprint", [](std::vector<uint8_t> &v, size_t) { v[76] ^= 1; fix_crc(v); },
         "state was made with a different ROM revision"},
        {"thumb width 0", [](std::vector<uint8_t> &v, size_t) { v[92] = 0; fix_crc(v); }, "file is damaged (thumbnail)"},
        {"thumb width 1025", [](std::vector<uint8_t> &v, size_t) { v[92] = 0x01; v[93] = 0x04; fix_crc(v); },
         "file is damaged (thumbnail)"},
        {"thumb past end", [](std::vector<uint8_t> &v, size_t) { v[92] = 0x00; v[93] = 0x04; v[94] = 0; v[95] = 4; fix_crc(v); },
         "file is damaged (thumbnail)"},
        {"extra byte", [](std::vector<uint8_t> &v, size_t) { v.insert(v.end() - 4, uint8_t(0)); fix_crc(v); },
         "file is damaged (size mismatch)"},
        {"payload near 2^32", [](std::vector<uint8_t> &v, size_t te) { put32(v, te, 0xfffffff8u); fix_crc(v); },
         "file is damaged (size mismatch)"},
        {"payload 2^32-1", [](std::vector<uint8_t> &v, size_t te) { put32(v, te, 0xffffffffu); fix_crc(v); },
         "file is damaged (size mismatch)"},
        {"payload shorter", [](std::vector<uint8_t> &v, size_t te) { put32(v, te, 3); fix_crc(v); },
         "file is damaged (size mismatch)"},
        {"adapter refuses", [](std::vector<uint8_t> &v, size_t te) { v[te + 4] = 'X'; fix_crc(v); },
         "not a fake board state"},
    };
    // clang-format on
    for (const mutation &m : cases) {
        std::vector<uint8_t> v = good;
        m.apply(v, thumb_end);
        EXPECT_EQ(parse_error(v), m.error) << m.name;
    }
    // Cutting the file at any length must give some error. Which one depends on the length, so
    // only "ok" is ruled out. The first round passes an empty vector, whose data() may be null.
    for (size_t n = 0; n < good.size(); n += 7) {
        std::vector<uint8_t> v(good.begin(), good.begin() + long(n));
        EXPECT_NE(parse_error(v), "ok") << n;
    }
}

TEST(StateContainer, VersionOneLoads) {
    loaded_fake f;
    std::vector<uint8_t> v2 = build_state();
    // Version 1: a 16-byte id, everything after it 16 bytes earlier.
    std::vector<uint8_t> v1(v2.begin(), v2.begin() + 28);
    v1[8] = 1;
    // Bytes 28 to 43, the second half of version 2's 32-byte id, are left out. The short id fake_a
    // fits in the 16 bytes that remain.
    v1.insert(v1.end(), v2.begin() + 44, v2.end());
    fix_crc(v1);
    EXPECT_EQ(parse_error(v1), "ok");
    fe_slot_info info{};
    parse_error(v1, &info);
    // The height lies at offset 94 in version 2 and at 78 in version 1, so a correct value shows
    // that the parser moved its offsets.
    EXPECT_EQ(info.thumb_height, 24u);
}

// ---- movies ----

std::vector<uint8_t> movie_bytes(const std::vector<uint8_t> &state, const std::vector<uint32_t> &words) {
    // A movie is the 8-byte tag, the length of the start state in 4 bytes, the state container
    // itself, and then one 32-bit input word per frame, lowest byte first.
    std::vector<uint8_t> m(12 + state.size());
    std::memcpy(m.data(), "FEMOVIE1", 8);
    put32(m, 8, uint32_t(state.size()));
    std::copy(state.begin(), state.end(), m.begin() + 12);
    for (uint32_t w : words)
        for (int i = 0; i < 4; i++) m.push_back(uint8_t(w >> (8 * i)));
    return m;
}

void write_movie(const std::string &name, const std::vector<uint8_t> &bytes) {
    std::string p = std::string(g_fe.movies_dir) + "/" + name;
    // Building the string from a range keeps the NUL bytes, which are common in a state.
    write_text(p, std::string(bytes.begin(), bytes.end()));
}

TEST(Movie, PlaysWordsInOrderThenStops) {
    loaded_fake f;
    // The value 5 goes into the saved state and is changed to 99 before playback. Only restoring
    // the movie's start state can bring the 5 back.
    fake_board.acc = 5;
    std::vector<uint8_t> state = build_state();
    std::vector<uint32_t> words = {1, 2, 0, 3, 16};
    // Of the four files only the second may be chosen. The first is older, the third belongs to
    // another version and the fourth has a different extension, though the last two carry later
    // dates.
    write_movie("movie-fake_a-20260101-000000.femv", movie_bytes(state, {9}));
    write_movie("movie-fake_a-20260102-000000.femv", movie_bytes(state, words));
    write_movie("movie-fake_b-20270101-000000.femv", movie_bytes(state, {7}));
    write_movie("movie-fake_a-20280101-000000.femvx", movie_bytes(state, {7}));
    fake_board.acc = 99;
    ASSERT_EQ(fe_movie_play_latest(), 1);
    EXPECT_EQ(fake_board.acc, 5u);
    EXPECT_STREQ(g_fe.movie_label, "PLAY movie-fake_a-20260102-000000.femv");
    for (uint32_t w : words) {
        fe_step_frame();
        EXPECT_EQ(fake_board.last_input, w);
    }
    // The movie stays open after its last word. The end is noticed only by the next frame, which
    // finds nothing to read.
    EXPECT_NE(g_fe.movie_data, nullptr);
    fe_step_frame(); // fewer than 4 bytes left: stops, this frame gets 0
    EXPECT_EQ(g_fe.movie_data, nullptr);
    EXPECT_EQ(fake_board.last_input, 0u);
    EXPECT_STREQ(g_fe.toast_text, "Playback finished after frame 5");
    EXPECT_STREQ(g_fe.movie_label, "");
}

TEST(Movie, BadFiles) {
    loaded_fake f;
    std::vector<uint8_t> state = build_state();
    const char *name = "movie-fake_a-20260101-000000.femv";
    struct row {
        const char *what;
        std::vector<uint8_t> bytes;
        // Faults of the movie's own wrapper are shown as a toast. Faults inside the state
        // container open the error page, with the container's message.
        const char *toast; // or null when an error page is expected
        const char *error;
    };
    std::vector<uint8_t> claims_more = movie_bytes(state, {});
    put32(claims_more, 8, uint32_t(state.size() + 1));
    std::vector<uint8_t> claims_huge = movie_bytes(state, {1, 2});
    // 0xfffffffc plus the 12 bytes of head is 8 in 32-bit arithmetic, which would look as if it
    // fitted into the file.
    put32(claims_huge, 8, 0xfffffffcu);
    std::vector<uint8_t> wrong_magic = movie_bytes(state, {});
    wrong_magic[3] = 'X';
    std::vector<uint8_t> damaged = movie_bytes(state, {});
    // Byte 40 of the movie is byte 28 of its state, a place the container's checksum covers.
    damaged[40] ^= 1;
    std::vector<uint8_t> short_claim = movie_bytes(state, {1});
    // The state is claimed to be 20 bytes long, so the container parser sees just those and calls
    // them truncated.
    put32(short_claim, 8, 20);
    std::vector<uint8_t> eleven = movie_bytes(state, {});
    eleven.resize(11);
    row rows[] = {
        {"11 bytes", eleven, "Movie file is not valid", nullptr},
        {"wrong magic", wrong_magic, "Movie file is not valid", nullptr},
        {"claims more", claims_more, "Movie file is truncated", nullptr},
        {"claims near 2^32", claims_huge, "Movie file is truncated", nullptr},
        {"damaged state", damaged, nullptr, "file is damaged (checksum mismatch)"},
        {"short container", short_claim, nullptr, "file is truncated"},
    };
    for (row &r : rows) {
        write_movie(name, r.bytes);
        // Both messages are emptied first, so that one left by the row before cannot satisfy the
        // check.
        g_fe.toast_text[0] = 0;
        g_fe.error_message[0] = 0;
        EXPECT_EQ(fe_movie_play_latest(), 0) << r.what;
        EXPECT_EQ(g_fe.movie_data, nullptr) << r.what;
        if (r.toast) {
            EXPECT_STREQ(g_fe.toast_text, r.toast) << r.what;
        } else {
            EXPECT_STREQ(g_fe.error_title, "Cannot play movie") << r.what;
            EXPECT_STREQ(g_fe.error_message, r.error) << r.what;
        }
    }
}

// A movie larger than the longest the program plays is refused unread, by name.
TEST(Movie, OversizedIsRefusedByName) {
    loaded_fake f;
    const char *name = "movie-fake_a-20260101-000000.femv";
    std::string path = std::string(g_fe.movies_dir) + "/" + name;
    struct row {
        // The limit itself is allowed: a file of exactly that size is read and fails only because
        // its zero bytes lack the movie tag. One byte more is refused by size.
        uint64_t size;
        const char *toast;
    } rows[] = {
        {fe_movie_max_bytes + 1, "file is too large"},
        {fe_movie_max_bytes, "Movie file is not valid"}, // read: all zero bytes
    };
    for (const row &r : rows) {
        ASSERT_TRUE(sparse_file(path, r.size));
        g_fe.toast_text[0] = 0;
        EXPECT_EQ(fe_movie_play_latest(), 0) << r.size;
        EXPECT_EQ(g_fe.movie_data, nullptr);
        if (r.size > fe_movie_max_bytes)
            EXPECT_EQ(std::string(g_fe.toast_text), "Movie " + std::string(name) + ": file is too large (" +
                                                        std::to_string(r.size) + " bytes; at most " +
                                                        std::to_string(fe_movie_max_bytes) + ")");
        else
            EXPECT_STREQ(g_fe.toast_text, r.toast);
    }
}

TEST(Movie, AnotherVersionsStateUnderThisPrefix) {
    std::vector<uint8_t> state_b;
    {
        // The inner block ends the first game before the second starts, as both use g_fe.
        loaded_fake fb(1);
        state_b = build_state();
    }
    loaded_fake f(0);
    // The name says fake_a, so the movie is offered. The id inside the state says fake_b, and that
    // one decides.
    write_movie("movie-fake_a-20260101-000000.femv", movie_bytes(state_b, {1}));
    EXPECT_EQ(fe_movie_play_latest(), 0);
    EXPECT_STREQ(g_fe.error_message, "state belongs to another game or version (Beta)");
}

TEST(Movie, NoMovies) {
    loaded_fake f;
    EXPECT_EQ(fe_movie_play_latest(), 0);
    EXPECT_STREQ(g_fe.toast_text, "No recorded movies yet");
}

TEST(Movie, RecordingLayoutAndStop) {
    loaded_fake f;
    g_fe.hold_inputs = 0;
    ASSERT_EQ(fe_movie_record(), 1);
    ASSERT_NE(g_fe.movie_file, nullptr);
    // Only the first 17 characters are compared, because the rest of the name depends on the time
    // of the recording.
    EXPECT_EQ(std::strncmp(g_fe.movie_label, "REC movie-fake_a-", 17), 0);
    for (int i = 0; i < 600; i++) fe_step_frame();
    fe_movie_stop();
    EXPECT_STREQ(g_fe.toast_text, "Recording saved");
    fe_list_entry *list = nullptr;
    int n = fe_list_folder(g_fe.movies_dir, &list);
    ASSERT_EQ(n, 1);
    std::string bytes = read_text(std::string(g_fe.movies_dir) + "/" + list[0].name);
    std::free(list);
    ASSERT_GE(bytes.size(), 12u);
    // Each char is cast to uint8_t before it is widened. Where char is signed, a byte above 0x7f
    // would otherwise fill the upper bits with ones.
    uint32_t N = uint32_t(uint8_t(bytes[8])) | uint32_t(uint8_t(bytes[9])) << 8 | uint32_t(uint8_t(bytes[10])) << 16 |
                 uint32_t(uint8_t(bytes[11])) << 24;
    // 12 bytes of head, N bytes of state and 600 frames of 4 bytes each.
    EXPECT_EQ(bytes.size(), 12u + N + 2400u);
    EXPECT_EQ(bytes.compare(12, 8, "FESTATE1"), 0);
}

// The one movie of the movies folder: its path and its size on the disk now.
std::string only_movie(uint64_t *size) {
    fe_list_entry *list = nullptr;
    int n = fe_list_folder(g_fe.movies_dir, &list);
    // Anything but exactly one file gives an empty path and a size of 0, so callers comparing the
    // path with "" also learn of a stray file. The name is copied before the list is freed.
    std::string path = n == 1 ? std::string(g_fe.movies_dir) + "/" + list[0].name : std::string();
    std::free(list);
    struct stat st {};
    *size = !path.empty() && stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
    return path;
}

// A recording hands its input words to the system once a second of play (60
// frames), not at every frame, and the rest when it stops.
TEST(Movie, RecordingReachesTheSystemEverySecond) {
    loaded_fake f;
    g_fe.hold_inputs = 0;
    ASSERT_EQ(fe_movie_record(), 1);
    // The head and the start state are on the disk as soon as recording begins, so their size is
    // the base for all later sizes.
    uint64_t start = 0, size = 0;
    ASSERT_NE(only_movie(&start), "");
    // The frames add up over the rows to 59, 60, 119, 120 and 130. The file grows only at 60 and
    // 120, and the last ten words wait for the stop.
    const struct {
        int frames;
        uint64_t words; // on the disk afterwards
    } steps[] = {{59, 0}, {1, 60}, {59, 60}, {1, 120}, {10, 120}};
    int total = 0;
    for (const auto &s : steps) {
        for (int i = 0; i < s.frames; i++) fe_step_frame();
        total += s.frames;
        only_movie(&size);
        EXPECT_EQ(size, start + 4 * s.words) << total << " frames";
    }
    fe_movie_stop();
    only_movie(&size);
    EXPECT_EQ(size, start + 4 * 130u);
}

// A recording killed before it stops keeps what reached the system, and that
// plays as a whole movie.
TEST(Movie, KilledRecordingPlaysWhatItKept) {
    loaded_fake f;
    fake_board.acc = 31;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // _exit leaves the child without running the test program's exit handlers or flushing the
        // stdio buffers it inherited from the parent.
        if (fe_movie_record() != 1) _exit(1);
        // Words go out in groups of 60, so 120 of the 130 reach the file and the last ten die with
        // the process. The values i * 7 + 1 are all different and never 0, so a lost or shifted
        // word shows.
        for (uint32_t i = 0; i < 130; i++) fe_movie_append(i * 7 + 1);
        raise(SIGKILL);
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Makes sure that the child died from the signal and did not leave early through _exit because
    // the recording never started.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    uint64_t size = 0;
    ASSERT_NE(only_movie(&size), "");
    EXPECT_EQ(size, 12 + build_state().size() + 4 * 120u);
    fake_board.acc = 0;
    ASSERT_EQ(fe_movie_play_latest(), 1);
    EXPECT_EQ(fake_board.acc, 31u);
    for (uint32_t i = 0; i < 120; i++) {
        fe_step_frame();
        EXPECT_EQ(fake_board.last_input, i * 7 + 1) << i;
    }
    fe_step_frame();
    EXPECT_EQ(g_fe.movie_data, nullptr);
    EXPECT_STREQ(g_fe.toast_text, "Playback finished after frame 120"); // where the kill cut it
}

// A recording killed as it begins leaves no movie under a movie's name, only
// its temporary, which the next start removes: the newest movie offered is
// the earlier one, untouched.
TEST(Movie, RecordingKilledAsItBeginsLeavesNoMovie) {
    loaded_fake f;
    const std::vector<uint8_t> earlier = movie_bytes(build_state(), {3, 4});
    write_movie("movie-fake_a-20260101-000000.femv", earlier);
    auto names = [] {
        std::vector<std::string> out;
        fe_list_entry *list = nullptr;
        int n = fe_list_folder(g_fe.movies_dir, &list);
        for (int i = 0; i < n; i++) out.push_back(list[i].name);
        std::free(list);
        std::sort(out.begin(), out.end());
        return out;
    };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The hook ends the child once the start state is written but before the file has its
        // final name. It is set after the fork, so the parent's copy stays as it was.
        plat::create_with_start_written = [](const std::string &) { raise(SIGKILL); };
        fe_movie_record();
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    std::vector<std::string> left = names();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0], "movie-fake_a-20260101-000000.femv");
    // A temporary carries the id of the process that made it, here the dead child's.
    const std::string temp = ".femv.tmp-" + std::to_string(child) + "-";
    EXPECT_NE(left[1].find(temp), std::string::npos) << left[1];
    EXPECT_EQ(left[1].compare(0, 13, "movie-fake_a-"), 0) << left[1];
    EXPECT_EQ(fe_movie_play_latest(), 1);
    EXPECT_STREQ(g_fe.movie_label, "PLAY movie-fake_a-20260101-000000.femv");
    // Playback is ended before the clean-up, which is called directly here in place of a new
    // start.
    fe_movie_stop();
    fe_remove_stale_temps();
    EXPECT_EQ(names(), std::vector<std::string>{"movie-fake_a-20260101-000000.femv"});
    EXPECT_EQ(read_text(std::string(g_fe.movies_dir) + "/movie-fake_a-20260101-000000.femv"),
              std::string(earlier.begin(), earlier.end()));
}

// Input words that end in a part of a word (a write cut short) play up to
// the last whole one; the part is never read and the end is said.
TEST(Movie, InputsCutMidWordPlayWhatTheyHaveAndSayWhereTheyEnd) {
    loaded_fake f;
    const std::vector<uint8_t> state = build_state();
    const struct {
        std::vector<uint32_t> words;
        size_t tail; // bytes of a cut word after them
        const char *toast;
    } rows[] = {
        {{5, 6, 7}, 0, "Playback finished after frame 3"},
        {{5, 6, 7}, 1, "Playback finished early: the movie's inputs are cut short after frame 3"},
        {{5, 6, 7}, 3, "Playback finished early: the movie's inputs are cut short after frame 3"},
        {{}, 2, "Playback finished early: the movie's inputs are cut short after frame 0"},
    };
    for (const auto &r : rows) {
        std::vector<uint8_t> bytes = movie_bytes(state, r.words);
        // The partial word is filled with 0xff so that, if it were read, the last input would not
        // be 0 and the check below would fail.
        bytes.insert(bytes.end(), r.tail, 0xff);
        write_movie("movie-fake_a-20260101-000000.femv", bytes);
        ASSERT_EQ(fe_movie_play_latest(), 1) << r.tail;
        for (uint32_t w : r.words) {
            fe_step_frame();
            EXPECT_EQ(fake_board.last_input, w) << r.tail;
        }
        // Even the row with no whole word starts playing. Its movie ends at the first frame, with
        // the count at 0.
        EXPECT_NE(g_fe.movie_data, nullptr) << r.tail;
        fe_step_frame();
        EXPECT_EQ(g_fe.movie_data, nullptr) << r.tail;
        EXPECT_EQ(fake_board.last_input, 0u) << r.tail; // the cut word is not played
        EXPECT_STREQ(g_fe.toast_text, r.toast) << r.tail;
    }
    // Stopped before its inputs end (a game start or end): no frame is said.
    write_movie("movie-fake_a-20260101-000000.femv", movie_bytes(state, {5, 6, 7}));
    ASSERT_EQ(fe_movie_play_latest(), 1);
    fe_step_frame();
    fe_movie_stop();
    EXPECT_STREQ(g_fe.toast_text, "Playback finished");
}

// Recordings started within one second keep their own files, and the later
// one is the one played.
TEST(Movie, RecordingsInOneSecondKeepTheirOwnFiles) {
    loaded_fake f;
    std::vector<uint32_t> acc_at_start;
    for (int take = 0; take < 3; take++) {
        // Each take starts from its own value, 100, 101 and 102, which later tells which recording
        // was played. The takes also last one, two and three frames, so their files differ in
        // length.
        fake_board.acc = 100u + uint32_t(take);
        acc_at_start.push_back(fake_board.acc);
        ASSERT_EQ(fe_movie_record(), 1);
        for (int i = 0; i <= take; i++) fe_step_frame();
        fe_movie_stop();
        EXPECT_STREQ(g_fe.toast_text, "Recording saved");
    }
    fe_list_entry *list = nullptr;
    int n = fe_list_folder(g_fe.movies_dir, &list);
    std::vector<std::string> names;
    for (int i = 0; i < n; i++) names.push_back(list[i].name);
    std::free(list);
    // Sorting by name must give the order of recording. A plain name comes before one with a
    // suffix such as _02, because '.' sorts before '_' in ASCII.
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 3u) << "a recording overwrote another";
    // Each file is whole: its container, then one word per frame recorded.
    for (size_t take = 0; take < names.size(); take++) {
        std::string bytes = read_text(std::string(g_fe.movies_dir) + "/" + names[take]);
        ASSERT_GE(bytes.size(), 12u);
        uint32_t N = uint32_t(uint8_t(bytes[8])) | uint32_t(uint8_t(bytes[9])) << 8 |
                     uint32_t(uint8_t(bytes[10])) << 16 | uint32_t(uint8_t(bytes[11])) << 24;
        EXPECT_EQ(bytes.size(), 12u + N + 4u * (take + 1)) << names[take];
    }
    fake_board.acc = 0;
    ASSERT_EQ(fe_movie_play_latest(), 1);
    EXPECT_EQ(fake_board.acc, acc_at_start.back()) << "not the last recording";
}

// The newest movie cut short (its recording ended by a crash, say) is passed
// over for the newest one that is whole; with none whole the newest's fault
// is named.
TEST(Movie, LatestCutShortFallsBackToTheNewestWholeOne) {
    loaded_fake f;
    fake_board.acc = 7;
    std::vector<uint8_t> state = build_state();
    std::vector<uint8_t> whole = movie_bytes(state, {1, 2});
    std::vector<uint8_t> cut = whole;
    // Cut in the middle of the start state, so the head is valid but claims more bytes than there
    // are.
    cut.resize(12 + state.size() / 2);
    write_movie("movie-fake_a-20260101-000000.femv", whole);
    write_movie("movie-fake_a-20260102-000000.femv", cut);
    // The _02 file counts as the newest, and its five bytes do not even fill the head. Both this
    // file and the cut one have to be skipped to reach the whole movie of the day before.
    write_movie("movie-fake_a-20260102-000000_02.femv", std::vector<uint8_t>(5, 0));
    fake_board.acc = 99;
    ASSERT_EQ(fe_movie_play_latest(), 1);
    EXPECT_EQ(fake_board.acc, 7u);
    EXPECT_STREQ(g_fe.movie_label, "PLAY movie-fake_a-20260101-000000.femv");
    fe_movie_stop();
    // Now none of the three can be played. The message must be the one for the newest file, "not
    // valid", and not the "truncated" that the cut ones would give.
    write_movie("movie-fake_a-20260101-000000.femv", cut);
    g_fe.toast_text[0] = 0;
    EXPECT_EQ(fe_movie_play_latest(), 0);
    EXPECT_STREQ(g_fe.toast_text, "Movie file is not valid");
}

// A recording whose start state cannot be written is no recording: the player
// is told at once, and no file is left that could never be played.
TEST(Movie, StartThatCannotBeWrittenIsRefused) {
    loaded_fake f;
    int started;
    {
        // The limit ends with this block, so it affects the start of the recording and nothing
        // that follows.
        file_size_limit small(100); // below the start state, above the 12-byte head
        ASSERT_TRUE(small.set);
        started = fe_movie_record();
    }
    EXPECT_EQ(started, 0);
    EXPECT_EQ(g_fe.movie_file, nullptr);
    EXPECT_STREQ(g_fe.movie_label, "");
    const std::string toast = g_fe.toast_text;
    EXPECT_EQ(toast.rfind("Cannot write ", 0), 0u) << toast;
    // The reason is 16 characters long. std::min keeps the start of substr within the string
    // should the toast be shorter.
    EXPECT_EQ(toast.substr(toast.size() - std::min<size_t>(toast.size(), 16)), ": File too large") << toast;
    fe_list_entry *list = nullptr;
    // An empty folder means that the unfinished temporary was removed as well.
    EXPECT_EQ(fe_list_folder(g_fe.movies_dir, &list), 0);
    std::free(list);
}

// A recording whose disk fills stops at the first write that fails, says so
// with the reason, and keeps every whole input word written before it: the
// file plays up to there.
TEST(Movie, RecordingOnAFullDiskStopsAtOnceAndKeepsWhatItWrote) {
    // The words go out 60 at a time. With room for 2 bytes the first group fails and nothing is
    // kept. With 242 bytes the second group fails after 60 words. With 480 bytes two groups fit
    // and the third fails, leaving 120.
    const struct {
        uint64_t room; // bytes of input words the disk takes
        uint32_t kept; // whole words that then play
    } rows[] = {{2, 0}, {4 * 60 + 2, 60}, {4 * 120, 120}};
    for (const auto &r : rows) {
        loaded_fake f;
        fake_board.acc = 77;
        const uint64_t head = 12 + build_state().size();
        ASSERT_EQ(fe_movie_record(), 1);
        uint64_t size = 0;
        const std::string path = only_movie(&size);
        ASSERT_EQ(size, head);
        {
            file_size_limit full(head + r.room);
            ASSERT_TRUE(full.set);
            uint32_t word = 0;
            while (g_fe.movie_file && word < 1000) fe_movie_append(word++ * 7 + 1);
            // Said at the write that failed: the words of one second later.
            EXPECT_EQ(word, r.kept + 60) << r.room;
        }
        EXPECT_STREQ(g_fe.movie_label, "") << r.room;
        const std::string toast = g_fe.toast_text;
        const std::string said = ": File too large; the movie keeps its first " + std::to_string(r.kept) + " frames";
        EXPECT_EQ(toast.rfind("Recording failed: cannot write ", 0), 0u) << toast;
        // Checked first because the subtraction on the next line would wrap around for a shorter
        // toast.
        ASSERT_GE(toast.size(), said.size()) << toast;
        EXPECT_EQ(toast.substr(toast.size() - said.size()), said) << toast;
        EXPECT_NE(toast.find(fe_path_basename(path.c_str())), std::string::npos) << toast;
        fe_step_frame(); // the game goes on, without a recording
        only_movie(&size);
        // The size is a whole number of words: the two odd bytes the disk still took in the first
        // two rows have been cut off again.
        EXPECT_EQ(size, head + 4 * r.kept) << r.room;
        fake_board.acc = 0;
        ASSERT_EQ(fe_movie_play_latest(), 1) << r.room;
        EXPECT_EQ(fake_board.acc, 77u);
        for (uint32_t i = 0; i < r.kept; i++) {
            fe_step_frame();
            ASSERT_EQ(fake_board.last_input, i * 7 + 1) << i;
        }
        fe_step_frame();
        EXPECT_EQ(g_fe.movie_data, nullptr) << r.room;
        EXPECT_EQ(std::string(g_fe.toast_text), "Playback finished after frame " + std::to_string(r.kept));
    }
}

TEST(Movie, WriteFailureIsReported) {
    loaded_fake f;
    ASSERT_EQ(fe_movie_record(), 1);
    std::fclose(g_fe.movie_file);
    // On Linux every write to /dev/full fails for lack of space. The recording's own file is
    // closed first, since its handle is replaced.
    g_fe.movie_file = std::fopen("/dev/full", "wb");
    ASSERT_NE(g_fe.movie_file, nullptr);
    // Without a stdio buffer a failing write is seen at the call itself and not only when the file
    // is closed.
    std::setvbuf(g_fe.movie_file, nullptr, _IONBF, 0);
    fe_step_frame();
    fe_movie_stop();
    // Whether the frame or the stop noticed the failure is left open. What counts is that
    // "Recording saved" does not appear in its place.
    EXPECT_EQ(std::strncmp(g_fe.toast_text, "Recording failed", 16), 0) << g_fe.toast_text;
}

} // namespace
