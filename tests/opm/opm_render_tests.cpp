// The opm_render script: parsing, line-numbered errors and timing; and the reading of
// die-model case folders, which refuses malformed files.
#include "tools/opm_render/opm_die.h"
#include "tools/opm_render/opm_script.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

using namespace opm_render;

namespace {

TEST(opm_render_script, parses_writes_waits_comments_and_both_number_forms) {
    std::vector<command> cmds;
    std::string error;
    ASSERT_TRUE(parse_script("# header\n\nw 0x20 199   # RL\n  t 640\nw 8 0X08\n", cmds, error)) << error;
    ASSERT_EQ(cmds.size(), 3u);
    EXPECT_EQ(cmds[0].kind, command::write);
    EXPECT_EQ(cmds[0].reg, 0x20);
    EXPECT_EQ(cmds[0].value, 199);
    EXPECT_EQ(cmds[1].kind, command::wait);
    EXPECT_EQ(cmds[1].clocks, 640u);
    EXPECT_EQ(cmds[2].value, 8);
}

TEST(opm_render_script, bad_lines_name_their_line) {
    using namespace std::string_literals; // scripts with a NUL in them
    struct row {
        std::string script;
        const char *error;
    };
    const row rows[] = {
        {"w 1 2\nx 1\n", "line 2: unknown command 'x'"},
        {"w 0x100 1\n", "line 1: register '0x100' is not a number from 0 to 0xff"},
        {"\n\nw 1 256\n", "line 3: value '256' is not a number from 0 to 0xff"},
        {"w 1\n", "line 1: expected 'w REG VALUE'"},
        {"w 1 2 3\n", "line 1: expected 'w REG VALUE'"},
        {"t\n", "line 1: expected 't CLOCKS'"},
        {"t -5\n", "line 1: clock count '-5'"},
        {"t 12abc\n", "line 1: clock count '12abc'"},
        {"t 0x\n", "line 1: clock count '0x'"},
        {"t 99999999999999999999999\n", "line 1: clock count"},
        {"w 0xzz 1\n", "line 1: register '0xzz'"},
        {"w 1 2\nw 1\0 2\n"s, "line 2: a NUL byte"},
        {"t 64 # a NUL \0 in a comment\n"s, "line 1: a NUL byte"},
    };
    for (const row &r : rows) {
        std::vector<command> cmds;
        std::string error;
        EXPECT_FALSE(parse_script(r.script, cmds, error)) << r.script;
        EXPECT_EQ(error.rfind(r.error, 0), 0u) << r.script << " gave " << error;
    }
    // A word is quoted by its start, however long it is.
    std::vector<command> cmds;
    std::string error;
    EXPECT_FALSE(parse_script("w " + std::string(1 << 20, '9') + " 1\n", cmds, error));
    EXPECT_EQ(error.rfind("line 1: register '999", 0), 0u) << error.substr(0, 80);
    EXPECT_LT(error.size(), 100u);
}

TEST(opm_render_script, waits_become_frames_of_64_clocks_and_a_tone_sounds) {
    std::vector<command> cmds;
    std::string error;
    // Each write waits out the chip's busy time.
    ASSERT_TRUE(parse_script("w 0x20 0xc7\nt 68\nw 0x28 0x4a\nt 68\nw 0x80 31\nt 68\nw 8 8\nt 6400\nt 32\nt 28\n", cmds,
                             error));
    std::vector<int16_t> s;
    ASSERT_TRUE(render_script(cmds, s, error));
    EXPECT_EQ(s.size(), 2u * 104);
    int16_t peak = 0;
    for (int16_t v : s) peak = std::max<int16_t>(peak, v);
    EXPECT_GT(peak, 8000);
}

TEST(opm_render_script, timer_a_keys_csm_at_its_load) {
    std::vector<command> cmds;
    std::string error;
    // Timer A loaded with CSM after ten frames: C2 sounds from the frame of the load.
    ASSERT_TRUE(parse_script(
        "w 0x20 0xc7\nt 68\nw 0x28 0x4a\nt 68\nw 0x98 31\nt 504\nw 0x10 0xff\nw 0x14 0x81\nt 640\n", cmds, error));
    std::vector<int16_t> s;
    ASSERT_TRUE(render_script(cmds, s, error));
    ASSERT_EQ(s.size(), 40u);
    for (size_t i = 0; i < 20; ++i) EXPECT_EQ(s[i], 0) << i;
    EXPECT_NE(s[20], 0);
}

// The timers' flags and the interrupt line from clock 0 on, each change at its clock:
// timer A at NA 1023, loaded at clock 16 (taken in sample 1), overflows in sample 2 and
// every sample after; its flag rises at clock 4 of that sample and the line a cycle
// later; a flag reset written at clock 300 lands at cycle 153 and the next overflow's
// flag rises again.
TEST(opm_render_script, flags_and_the_interrupt_line_change_at_the_chips_clocks) {
    std::vector<command> cmds;
    std::string error;
    ASSERT_TRUE(
        parse_script("w 0x10 0xff\nt 8\nw 0x11 0x03\nt 8\nw 0x14 0x05\nt 284\nw 0x14 0x15\nt 340\n", cmds, error));
    std::vector<int16_t> s;
    std::vector<flag_change> flags;
    ASSERT_TRUE(render_script(cmds, s, error, {&flags}));
    const std::vector<flag_change> want = {{0, 0, 0, false},   {132, 1, 0, false}, {134, 1, 0, true}, {308, 0, 0, true},
                                           {310, 0, 0, false}, {324, 1, 0, false}, {326, 1, 0, true}};
    ASSERT_EQ(flags.size(), want.size()) << flags_text(flags);
    EXPECT_EQ(first_flag_difference(flags, want), want.size()) << flags_text(flags);
    // As a case's NAME.flags holds them.
    EXPECT_EQ(flags_text({{0, 0, 0, false}, {132, 1, 0, true}}).substr(flags_text({}).size()), "0 0 0 0\n132 1 0 1\n");
}

// A wake-up in the sample of the script's next access, before it: timer A's flag at clock
// 132 and the line at 134 keep their clocks, whether the read comes just after the flag,
// after the line or at the sample's last clock.
TEST(opm_render_script, a_wake_up_before_an_access_in_its_sample_keeps_its_clock) {
    for (const uint64_t read_at : {133u, 150u, 191u}) {
        std::vector<command> cmds;
        std::string error;
        ASSERT_TRUE(parse_script("w 0x10 0xff\nt 8\nw 0x11 0x03\nt 8\nw 0x14 0x05\nt " + std::to_string(read_at - 16) +
                                     "\nr\nt 100\n",
                                 cmds, error));
        std::vector<int16_t> s;
        std::vector<flag_change> flags;
        ASSERT_TRUE(render_script(cmds, s, error, {&flags}));
        const std::vector<flag_change> want = {{0, 0, 0, false}, {132, 1, 0, false}, {134, 1, 0, true}};
        EXPECT_EQ(flags.size(), want.size()) << "read at " << read_at << ":\n" << flags_text(flags);
        EXPECT_EQ(first_flag_difference(flags, want), want.size()) << "read at " << read_at << ":\n"
                                                                   << flags_text(flags);
    }
}

// The flags as the script's time holds them: the chip runs 4 samples on to hand out the
// last frames, and a change it makes there (timer A's flag at clock 132, the line at 134)
// is past the script's end. An odd end counts as the even clock after it, where the bus
// sees it.
TEST(opm_render_script, the_flags_stop_at_the_scripts_end) {
    for (const auto &[last_wait, listed] : {std::pair{100u, 1u}, {115u, 2u}, {116u, 2u}, {118u, 3u}}) {
        std::vector<command> cmds;
        std::string error;
        ASSERT_TRUE(parse_script(
            "w 0x10 0xff\nt 8\nw 0x11 0x03\nt 8\nw 0x14 0x05\nt " + std::to_string(last_wait) + "\n", cmds, error));
        std::vector<int16_t> s;
        std::vector<flag_change> flags;
        ASSERT_TRUE(render_script(cmds, s, error, {&flags}));
        EXPECT_EQ(flags.size(), listed) << "script end " << 16 + last_wait << ":\n" << flags_text(flags);
    }
}

// The writes the chip loses, each with the access that took its place: an address before
// the data byte (back to back, as older scripts wrote), a slot write's address and a key
// write's data byte before it lands, and a byte in the next cycle, which replaces the one
// before it is taken (the key write's address, then the mode write's address, whose byte
// the key write's data byte replaces; a data byte, whose place the next write's address
// takes). From an odd clock, two writes of one register one clock apart take both
// addresses in one cycle, so the second address loses nothing: the second data byte
// replaces a slot write on its way, and a mode register's two bytes both land. From an
// even clock the second address replaces the first with the same byte and the first data
// byte replaces the second address. Writes a busy time apart are not lost, nor is a mode
// register's write once its byte is taken. Where the next data byte writes the same value to
// the same register and lands it at the cycle the lost write was to land at, nothing is lost:
// a second data byte in the same cycle, an address whose data byte writes it again, a data
// byte that address's byte replaced (whose landing that address loses); where it lands a
// sample later (slot 4's cycle comes before the second byte's landing, or the address comes 60
// clocks on) the first is lost, as it is where the second address replaces the first and its
// data byte goes to the register it names. A key write's byte replaced by the next key
// write's address loses that write alone, not an older one of the same byte long landed.
TEST(opm_render_script, lost_writes_name_their_line_and_the_access_that_took_their_place) {
    struct row {
        const char *script;
        const char *report; // the lines after the first
    };
    const row rows[] = {
        {"w 0x28 0x4a\nw 0x30 0x10\nt 640\n", "line 1: lost: the address of line 2 came 0 clocks later\n"},
        {"w 0x28 0x4a\nt 68\nw 0x30 0x10\nt 68\nw 0x08 0x78\nt 640\n", ""},
        {"w 0x60 0x10\nt 20\nw 0x61 0x10\nt 640\n", "line 1: lost: the address of line 3 came 20 clocks later\n"},
        {"w 0x08 0x78\nt 20\nw 0x08 0x00\nt 640\n", "line 1: lost: the data byte of line 3 came 24 clocks later\n"},
        {"w 0x18 0x10\nt 8\nw 0x19 0x80\nt 640\n", ""},
        {"w 0x08 0x78\nt 2\nw 0x1b 0x01\nt 640\n", "line 1: lost: the address of line 3 came 2 clocks later\n"
                                                   "line 3: lost: the data byte of line 1 came 2 clocks later\n"},
        {"w 0x60 0x10\nt 5\nw 0x61 0x20\nt 640\n", "line 1: lost: the address of line 3 came 5 clocks later\n"},
        {"t 1\nw 0x60 0x10\nt 1\nw 0x60 0x20\nt 640\n", "line 2: lost: the data byte of line 4 came 5 clocks later\n"},
        {"t 1\nw 0x0f 0x10\nt 1\nw 0x0f 0x20\nt 640\n", ""},
        {"w 0x60 0x10\nt 1\nw 0x60 0x20\nt 640\n", "line 1: lost: the address of line 3 came 1 clock later\n"
                                                   "line 3: lost: the data byte of line 1 came 3 clocks later\n"},
        {"t 641\nw 0x60 0x10\nt 1\nw 0x60 0x10\nt 640\n", ""},
        {"w 0x60 0x10\nt 4\nw 0x60 0x10\nt 640\n", ""},
        {"w 0x60 0x10\nt 5\nw 0x60 0x10\nt 640\n", ""},
        {"w 0x64 0x10\nt 4\nw 0x64 0x10\nt 640\n", "line 1: lost: the address of line 3 came 4 clocks later\n"},
        {"w 0x60 0x10\nt 60\nw 0x60 0x10\nt 640\n", "line 1: lost: the address of line 3 came 60 clocks later\n"},
        {"w 0x60 0x10\nt 1\nw 0x60 0x10\nt 640\n", "line 1: lost: the address of line 3 came 1 clock later\n"
                                                   "line 3: lost: the data byte of line 1 came 3 clocks later\n"},
        {"w 0x08 0x08\nt 640\nw 0x08 0x00\nt 5\nw 0x08 0x00\nt 640\n", ""},
        {"w 0x08 0x08\nt 640\nw 0x08 0x00\nt 5\nw 0x08 0x01\nt 640\n",
         "line 3: lost: the address of line 5 came 5 clocks later\n"},
    };
    for (const row &r : rows) {
        std::vector<command> cmds;
        std::string error;
        ASSERT_TRUE(parse_script(r.script, cmds, error)) << error;
        std::vector<int16_t> s;
        std::vector<lost_write> lost;
        ASSERT_TRUE(render_script(cmds, s, error, {nullptr, nullptr, &lost}));
        const std::string text = lost_text(lost);
        EXPECT_EQ(text.substr(text.find('\n') + 1), r.report) << r.script;
    }
    EXPECT_EQ(lost_text({}), "");
    const std::string text = lost_text({{12, 13, true, 0}, {14, 13, false, 4}});
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "2 writes lost: the chip holds one address and one data byte, takes a byte a cycle after its strobe "
              "and is busy 64 clocks after a data byte");
    EXPECT_EQ(text.substr(text.find('\n') + 1), "line 12: lost: the address of line 13 came 0 clocks later\n"
                                                "line 14: lost: the data byte of line 13 came 4 clocks later\n");
}

// A case folder in a fresh temporary directory, removed afterwards.
struct case_folder {
    std::filesystem::path dir;
    case_folder() {
        dir = std::filesystem::temp_directory_path() /
              ("opm_die_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~case_folder() { std::filesystem::remove_all(dir); }
    // The .gz files as the data has them, gzip; the rest plain text.
    void put(const std::string &name, const std::string &text) const {
        const std::string path = (dir / name).string();
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0) {
            gzFile gz = gzopen(path.c_str(), "wb");
            ASSERT_NE(gz, nullptr) << path;
            ASSERT_EQ(gzwrite(gz, text.data(), unsigned(text.size())), int(text.size())) << path;
            ASSERT_EQ(gzclose(gz), Z_OK) << path;
        } else {
            std::ofstream(path) << text;
        }
    }
};

TEST(opm_die_cases, cases_tsv_rows_are_read_and_malformed_ones_refused) {
    case_folder f;
    std::vector<die_case> cases;
    std::string error;
    EXPECT_FALSE(read_cases(f.dir.string(), cases, error));
    EXPECT_NE(error.find("cases.tsv"), std::string::npos) << error;
    f.put("cases.tsv", "# name\tfamily\n"
                       "a\tenv\t10\t0\tyes\t.\n"
                       "b\tlfo\t5\t2\tno: per-slot timing\tper_slot\n"
                       "c\tcsm\t900\t0\tno: a write at sample 720 (reg 0x14) reaches sample 719 of slot 10 "
                       "(per-slot write timing)\tper_slot\n");
    ASSERT_TRUE(read_cases(f.dir.string(), cases, error)) << error;
    ASSERT_EQ(cases.size(), 3u);
    EXPECT_EQ(cases[0].name, "a");
    EXPECT_EQ(cases[0].samples, 10u);
    EXPECT_TRUE(cases[0].reachable);
    EXPECT_EQ(cases[1].compare_from, 2u);
    EXPECT_FALSE(cases[1].reachable);
    EXPECT_EQ(cases[1].folder, "per_slot");
    EXPECT_EQ(cases[1].reached, 0u); // the row names no write
    EXPECT_EQ(cases[2].written, 720u);
    EXPECT_EQ(cases[2].reached, 719u);
    const char *bad[] = {
        "a\tenv\t10\t0\tyes\n",        // a column missing
        "a\tenv\tten\t0\tyes\t.\n",    // samples not a number
        "a\tenv\t10\t11\tyes\t.\n",    // comparing from beyond the end
        "../a\tenv\t10\t0\tyes\t.\n",  // a name that leaves the folder
        "a\tenv\t10\t0\tyes\t../up\n", // a folder that leaves it
        "a\tenv\t-1\t0\tyes\t.\n",     // a negative count
        "a\tenv\t10\t0\tyes\t.\r\n",   // a CR before the line's end
        "a b\tenv\t10\t0\tyes\t.\n",   // a name that is no file name of the folder
    };
    using namespace std::string_literals;
    std::vector<std::string> rows(std::begin(bad), std::end(bad));
    rows.push_back("a\0b\tenv\t10\t0\tyes\t.\n"s);                         // a NUL in a name
    rows.push_back(std::string(16 << 20, 'n') + "\tenv\t10\t0\tyes\t.\n"); // a name of 16 MB
    for (const std::string &row : rows) {
        f.put("cases.tsv", "a\tenv\t1\t0\tyes\t.\n" + row);
        cases.clear();
        EXPECT_FALSE(read_cases(f.dir.string(), cases, error)) << row.substr(0, 40);
        EXPECT_NE(error.find("cases.tsv: line 2"), std::string::npos) << row.substr(0, 40) << ": " << error;
        EXPECT_LT(error.size(), 4096u) << row.substr(0, 40);
    }
}

TEST(opm_die_cases, case_files_are_checked_against_their_row) {
    case_folder f;
    const die_case c{"a", "env", ".", 3, 0, true};
    f.put("a.txt", "w 0x20 0xc7\nt 192\n");
    f.put("a.expected.gz", "0\n-1\n2\n");
    f.put("a.trace.gz", "e 0 16 1023\ne 2 16 0\n\ni 0 16 74080\n");
    die_data d;
    std::string error;
    ASSERT_TRUE(read_case(f.dir.string(), c, d, error)) << error;
    EXPECT_EQ(d.expected, (std::vector<int32_t>{0, -1, 2}));
    EXPECT_EQ(d.expected_r, d.expected); // without NAME.expected_r.gz the right equals the left
    ASSERT_TRUE(d.traced[16]);
    EXPECT_EQ(d.traces[16].v[trace_env].values(3), (std::vector<int32_t>{1023, 1023, 0}));
    EXPECT_EQ(d.traces[16].v[trace_inc].values(3), (std::vector<int32_t>{74080, 74080, 74080}));
    std::vector<int32_t> left, right;
    ASSERT_TRUE(render_case(d, left, right, error)) << error;
    EXPECT_EQ(left.size(), 3u);
    // The right output from its own file; a case without traces reads without them.
    f.put("a.expected_r.gz", "5\n6\n7\n");
    std::filesystem::remove(f.dir / "a.trace.gz");
    ASSERT_TRUE(read_case(f.dir.string(), c, d, error)) << error;
    EXPECT_EQ(d.expected, (std::vector<int32_t>{0, -1, 2}));
    EXPECT_EQ(d.expected_r, (std::vector<int32_t>{5, 6, 7}));
    EXPECT_FALSE(d.traced[16]);
    // Each refusal names the file and what is wrong there: the line, or the count.
    struct row {
        const char *file, *text, *what, *said;
    };
    const row bad[] = {
        {"a.expected.gz", "0\n1\n", "fewer samples than the row", "not 3 integers"},
        {"a.expected.gz", "0\n1\n2\n3\n", "more samples than the row", "not 3 integers"},
        {"a.expected.gz", "0\nx\n2\n", "a sample that is not a number", "line 2"},
        {"a.expected.gz", "0\n4294967296\n2\n", "a sample past int32, which would wrap to 0", "line 2"},
        {"a.expected.gz", "0\n-2147483649\n2\n", "a sample below int32", "line 2"},
        {"a.expected.gz", "0\n1 1\n2\n", "two numbers on a line", "line 2"},
        {"a.trace.gz", "e 3 16 0\n", "a trace sample beyond the case", "line 1"},
        {"a.trace.gz", "e 0 32 0\n", "slot 32", "line 1"},
        {"a.trace.gz", "q 0 16 0\n", "an unknown kind", "line 1"},
        {"a.trace.gz", "e 0 16\n", "a value missing", "line 1"},
        {"a.trace.gz", "e 0 16 1023\ne 1 16 4294967296\n", "a value past int32, which would wrap to 0", "line 2"},
        {"a.trace.gz", "e 0 16 1023\ne 1 16 0 7\n", "a word after the four fields", "line 2"},
        {"a.trace.gz", "e 2 16 0\ne 1 16 5\n", "a series that goes back", "line 2"},
        {"a.expected_r.gz", "0\n1\n", "a right output shorter than the row", "not 3 integers"},
    };
    for (const row &r : bad) {
        f.put("a.expected.gz", "0\n-1\n2\n");
        f.put("a.expected_r.gz", "0\n-1\n2\n");
        f.put("a.trace.gz", "e 0 16 1023\n");
        f.put(r.file, r.text);
        EXPECT_FALSE(read_case(f.dir.string(), c, d, error)) << r.what;
        EXPECT_NE(error.find(std::string(r.file) + ": " + r.said), std::string::npos) << r.what << ": " << error;
    }
    std::filesystem::remove(f.dir / "a.txt");
    EXPECT_FALSE(read_case(f.dir.string(), c, d, error));
}

// The comparison holds both channels at every sample: a case whose right channel alone
// differs, at one sample, is found there; the windows before a write's boundary excuse
// that sample only where it lies in one, and compare_from only where it lies before it.
TEST(opm_die_cases, both_channels_are_compared_at_every_sample) {
    die_data d;
    d.expected = {0, 1, 2, 3, 4, 5};
    d.expected_r = {0, -1, -2, -3, -4, -5};
    std::vector<int32_t> left = d.expected, right = d.expected_r;
    EXPECT_EQ(first_difference_at_every_sample(d, left, right), 6u);
    right[3] = 7;
    EXPECT_EQ(first_difference_at_every_sample(d, left, right), 3u);
    EXPECT_EQ(first_compared_difference(d, left, right, 0), 3u);
    d.skip = {{2, 3}};
    EXPECT_EQ(first_compared_difference(d, left, right, 0), 6u);
    EXPECT_EQ(first_difference_at_every_sample(d, left, right), 3u);
    d.skip = {{4, 5}};
    EXPECT_EQ(first_compared_difference(d, left, right, 0), 3u);
    right[3] = -3;
    left[0] = 9;
    EXPECT_EQ(first_compared_difference(d, left, right, 1), 6u);
    EXPECT_EQ(first_difference_at_every_sample(d, left, right), 0u);
    // An output cut short differs where it ends.
    left = d.expected;
    right.pop_back();
    EXPECT_EQ(first_difference_at_every_sample(d, left, right), 5u);
}

// NAME.flags is read line for line from clock 0 on; a line that is no change of the
// flags, or a clock that does not move on, is refused with its file and line.
TEST(opm_die_cases, flags_files_are_read_and_malformed_ones_refused) {
    case_folder f;
    const die_case c{"a", "tmr", ".", 3, 0, true};
    f.put("a.txt", "w 0x20 0xc7\nt 192\n");
    f.put("a.expected.gz", "0\n0\n0\n");
    die_data d;
    std::string error;
    ASSERT_TRUE(read_case(f.dir.string(), c, d, error)) << error;
    EXPECT_FALSE(d.has_flags);
    f.put("a.flags", "# clock A B irq\n0 0 0 0\n132 1 0 0\n134 1 0 1\n");
    ASSERT_TRUE(read_case(f.dir.string(), c, d, error)) << error;
    ASSERT_TRUE(d.has_flags);
    EXPECT_EQ(first_flag_difference(d.flags, {{0, 0, 0, false}, {132, 1, 0, false}, {134, 1, 0, true}}), 3u);
    EXPECT_EQ(first_flag_difference(d.flags, {{0, 0, 0, false}, {132, 1, 0, false}}), 2u);
    EXPECT_EQ(first_flag_difference(d.flags, {{0, 0, 0, false}, {133, 1, 0, false}, {134, 1, 0, true}}), 1u);
    EXPECT_EQ(first_flag_difference(d.flags, {{0, 0, 0, false}, {132, 1, 1, false}, {134, 1, 0, true}}), 1u);
    const char *bad[] = {
        "5 0 0 0\n",                     // not from clock 0
        "0 0 0 0\n10 2 0 0\n",           // a flag of 2
        "0 0 0 0\n10 1 0\n",             // a field missing
        "0 0 0 0\n10 1 0 0 0\n",         // a field more
        "0 0 0 0\n10 1 0 0\n10 0 0 0\n", // a clock that does not move on
        "0 0 0 0\nx 1 0 0\n",            // a clock that is not a number
        "# only a comment\n",            // no line at all
    };
    for (const char *text : bad) {
        f.put("a.flags", text);
        EXPECT_FALSE(read_case(f.dir.string(), c, d, error)) << text;
        EXPECT_NE(error.find("a.flags"), std::string::npos) << text << ": " << error;
    }
}

// A long case with a short trace that names every slot and kind keeps what the files
// hold, not a value per sample for each series; a script that makes another length than
// the chip's output is refused before it is rendered.
TEST(opm_die_cases, a_long_case_keeps_what_its_files_hold) {
    case_folder f;
    const size_t samples = 2000000;
    const die_case c{"long", "env", ".", samples, 0, true};
    std::string zeros;
    for (size_t n = 0; n < samples; ++n) zeros += "0\n";
    f.put("long.expected.gz", zeros);
    std::string trace;
    for (const char kind : std::string(trace_letters))
        for (int slot = 0; slot < 32; ++slot) trace += std::string(1, kind) + " 5 " + std::to_string(slot) + " 7\n";
    f.put("long.trace.gz", trace);
    f.put("long.txt", "w 0x20 0xc7\nt 192\n");
    die_data d;
    std::string error;
    ASSERT_TRUE(read_case(f.dir.string(), c, d, error)) << error;
    for (const slot_series &s : d.traces)
        for (const trace_series &t : s.v) {
            ASSERT_EQ(t.runs.size(), 1u);
            EXPECT_EQ(t.at(samples - 1), 7);
        }
    std::vector<int32_t> left, right;
    EXPECT_FALSE(render_case(d, left, right, error));
    EXPECT_NE(error.find("3 samples"), std::string::npos) << error;
    EXPECT_TRUE(left.empty());
}

} // namespace
