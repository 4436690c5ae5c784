// Every menu page, overlay and status element drawn headless for the fake
// suites at four output sizes down to the smallest window; the PNGs are kept
// for inspection. Gadgets all in one corner stack there without overlapping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "frontend/fe_api.h"
#include "frontend/fe_draw.h"
#include "frontend/fe_screen.h"
#include "frontend/fe_ui.h"

#include "tests/frontend/fake_suite.h"
#include "tests/frontend_ui/page_scenes.h"
#include "tests/frontend_ui/ui_harness.h"

namespace {

class PagesDrawn : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(PagesDrawn, EveryPageAndOverlay) {
    const int sizes[4][2] = {{1920, 1080}, {1280, 720}, {640, 480}, {320, 240}};
    const fe_suite *suites[2] = {&ui_board_suite, &fake_suite};
    const char *suite_names[2] = {"board", "fake"};
    auto [which_suite, which_size] = GetParam();
    ui_draw_every_scene(suites[which_suite], suite_names[which_suite], sizes[which_size][0], sizes[which_size][1]);
}

INSTANTIATE_TEST_SUITE_P(SuitesAndSizes, PagesDrawn,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Values(0, 1, 2, 3)));

// The one movie in the movies folder.
std::string movie_file_name() {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(g_fe.movies_dir))
        if (e.path().extension() == ".femv") names.push_back(e.path().filename().string());
    EXPECT_EQ(names.size(), 1u);
    return names.empty() ? "" : names[0];
}

// The movie label as the game screen last drawn shows it: with its frame count after it
// where the line has room, from 0.16 units off the left edge to its end 0.24 units off the
// right one.
std::string as_shown(const std::string &label, const std::string &count) {
    const std::string counted = label + "  " + count;
    const bool room = fe_text_width(counted.c_str(), fe_text_u(18)) <= g_fe.output_w - fe_u(24) - fe_u(16);
    return room ? counted : label;
}

// Every gadget on in one corner, in all three sizes, with the movie label
// (recording, then playing), the toast and (paused) the pause label: each
// corner stacks the gadgets in table order away from its edge, inside the
// output, and nothing overlaps. The movie label names the movie's file,
// right-aligned 0.24 units from the right edge, its frame count after it
// where the line has room.
TEST(GadgetStacks, AllGadgetsInOneCornerStackApart) {
    const int sizes[4][2] = {{1920, 1080}, {1280, 720}, {640, 480}, {320, 240}};
    for (const auto &size : sizes) {
        ui_harness h;
        h.start(size[0], size[1]);
        ASSERT_TRUE(fe_load_rom(h.make_rom("korvath_orvane.zip").c_str()));
        fe_start_game();
        ASSERT_TRUE(fe_movie_record());
        const std::string file = movie_file_name();
        for (int i = 0; i < 600; ++i) fe_step_frame();
        g_fe.fps = 59.6;
        const struct { std::string label, count; } tags[] = {{"REC " + file, "600"}, {"PLAY " + file, "150 / 600"}};
        for (const auto &tag : tags) {
            if (tag.label[0] == 'P') {
                fe_movie_stop();
                ASSERT_TRUE(fe_movie_play_latest());
                for (int i = 0; i < 150; ++i) fe_step_frame();
            }
            for (int position = 0; position < 6; ++position)
                for (int paused = 0; paused < 2; ++paused) {
                    SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1] << " " << tag.label << " position "
                                                    << position << (paused ? " paused" : ""));
                    for (int i = 0; i < fe_max_gadgets; ++i) g_fe.settings.gadgets[i] = {1, position, i % 3, 0, 0};
                    g_fe.paused = paused;
                    fe_toast("Saved to slot %d", 1);
                    ui_text_recorder rec;
                    h.frame();
                    ui_expect_apart(rec.texts);
                    fe_screen_layout l;
                    fe_layout_screen(l);
                    bool bottom = position == 2 || position == 3 || position == 5;
                    int gadgets = 0, labels = 0;
                    const SDL_Rect *prev = nullptr;
                    for (int k = 0; k < l.count; ++k) {
                        const fe_screen_item &it = l.items[k];
                        const SDL_Rect &b = it.box;
                        EXPECT_TRUE(b.x >= 0 && b.y >= 0 && b.x + b.w <= size[0] && b.y + b.h <= size[1]) << it.text;
                        if (it.kind == fe_item_movie) {
                            EXPECT_EQ(it.size, fe_text_u(18));
                            EXPECT_EQ(it.text, as_shown(tag.label, tag.count));
                            EXPECT_EQ(b.x + fe_text_width(it.text, it.size), size[0] - fe_u(24));
                            ++labels;
                        }
                        if (it.kind != fe_item_gadget && it.kind != fe_item_input_display) continue;
                        EXPECT_FALSE(paused && it.gadget == 0) << "the FPS gadget shows while paused";
                        if (prev) {
                            EXPECT_TRUE(bottom ? b.y + b.h <= prev->y : b.y >= prev->y + prev->h) << it.text;
                        }
                        prev = &b;
                        ++gadgets;
                    }
                    EXPECT_EQ(labels, 1);
                    // FPS, frame time, input display and the two readers that answer.
                    EXPECT_EQ(gadgets, paused ? 4 : 5);
                }
        }
        h.stop();
    }
}

// The movie label on the game screen of the smallest output, as it is drawn: "REC" and
// the file's name while recording, "PLAY" and its name while playing, each with its frame
// count where the line has room, none with the menu open or once the movie has stopped.
// Labels of every second of a minute keep their ink inside their line, whatever their
// digits' widths, the count given way for some of them.
TEST(MovieLabel, NamesTheMovieOnTheGameScreenOnly) {
    ui_harness h;
    h.start(320, 240);
    ASSERT_TRUE(fe_load_rom(h.make_rom("korvath_orvane.zip").c_str()));
    fe_start_game();
    // The movie labels of a frame, drawn.
    auto drawn = [&h]() {
        ui_text_recorder rec;
        h.frame();
        ui_expect_apart(rec.texts);
        fe_screen_layout l;
        fe_layout_screen(l);
        std::vector<std::string> out;
        for (int i = 0; i < l.count; ++i)
            if (l.items[i].kind == fe_item_movie) out.push_back(l.items[i].text);
        for (const std::string &label : out)
            EXPECT_EQ(std::count_if(rec.texts.begin(), rec.texts.end(),
                                    [&label](const ui_drawn_text &t) { return t.text == label; }),
                      1)
                << label << " drawn";
        return out;
    };
    using labels = std::vector<std::string>;
    ASSERT_TRUE(fe_movie_record());
    const std::string file = movie_file_name();
    for (int i = 0; i < 40; ++i) fe_step_frame();
    labels got = drawn();
    EXPECT_EQ(got, labels{as_shown("REC " + file, "40")});
    fe_open_menu(1);
    ASSERT_EQ(g_fe.menu_open, 1);
    h.frame();
    fe_screen_layout l;
    fe_layout_screen(l);
    for (int i = 0; i < l.count; ++i) EXPECT_NE(l.items[i].kind, fe_item_movie) << "with the menu open";
    fe_pop_or_leave();
    ASSERT_EQ(g_fe.menu_open, 0);
    fe_movie_stop();
    EXPECT_EQ(drawn(), labels{}) << "once recorded";
    ASSERT_TRUE(fe_movie_play_latest());
    for (int i = 0; i < 10; ++i) fe_step_frame();
    got = drawn();
    EXPECT_EQ(got, labels{as_shown("PLAY " + file, "10 / 40")});
    int uncounted = 0;
    for (int second = 0; second < 60; ++second) {
        const std::string label = "PLAY movie-orvane-20261231-2359" + std::to_string(100 + second).substr(1) + ".femv";
        fe_copy(g_fe.movie_label, sizeof g_fe.movie_label, label.c_str());
        got = drawn();
        EXPECT_EQ(got, labels{as_shown(label, "10 / 40")});
        uncounted += as_shown(label, "10 / 40") == label;
    }
    EXPECT_GT(uncounted, 0);
    fe_movie_stop();
    EXPECT_EQ(drawn(), labels{}) << "once played";
    h.stop();
}

// The most of `label` that measures at most max_w at size: the whole label, else
// its start up to a character's end and "...".
std::string longest_start(const std::string &label, int size, int max_w) {
    if (fe_text_width(label.c_str(), size) <= max_w) return label;
    for (size_t keep = label.size(); keep-- > 0;) {
        if ((static_cast<unsigned char>(label[keep]) & 0xc0) == 0x80) continue;
        const std::string cut = label.substr(0, keep) + "...";
        if (fe_text_width(cut.c_str(), size) <= max_w) return cut;
    }
    return "...";
}

// A movie name too long for its line keeps its start: "REC " or "PLAY ", as much
// of the name as the line holds (a character is never split) and "..." where it
// is cut, on the game screen and in the pause page's subtitle.
TEST(MovieLabel, ALongNameKeepsItsStart) {
    struct row {
        int w, h;
        size_t name_bytes;
    } rows[] = {{320, 240, 87}, {640, 480, 200}, {1920, 1080, 200}, {3840, 2160, 200}, {3840, 2160, 40}};
    for (const row &r : rows) {
        ui_harness h;
        h.start(r.w, r.h);
        ASSERT_TRUE(fe_load_rom(h.make_rom("korvath_orvane.zip").c_str()));
        fe_start_game();
        std::string name = "movie-orvane-";
        while (name.size() < r.name_bytes - 5) name += name.size() % 7 ? "x" : name.size() % 2 ? " " : "\xc3\xa9"; // é
        name = name.substr(0, r.name_bytes - 5) + ".femv";
        for (const char *prefix : {"REC ", "PLAY "}) {
            const std::string label = prefix + name;
            SCOPED_TRACE(testing::Message() << r.w << "x" << r.h << " " << label.size() << " bytes");
            fe_copy(g_fe.movie_label, sizeof g_fe.movie_label, label.c_str());
            h.frame();
            fe_screen_layout l;
            fe_layout_screen(l);
            std::vector<std::string> shown;
            for (int i = 0; i < l.count; ++i)
                if (l.items[i].kind == fe_item_movie) shown.push_back(l.items[i].text);
            const int size = fe_text_u(18);
            EXPECT_EQ(shown, std::vector<std::string>{longest_start(label, size, r.w - fe_u(24) - fe_u(16))});
            fe_open_menu(1);
            ui_text_recorder rec;
            h.frame();
            std::vector<std::string> subtitle;
            for (const ui_drawn_text &t : rec.texts)
                if (t.text.compare(0, std::strlen(prefix), prefix) == 0) subtitle.push_back(t.text);
            EXPECT_EQ(subtitle, std::vector<std::string>{longest_start(label, size, r.w - 2 * fe_u(40) - fe_u(80))});
            fe_pop_or_leave();
        }
        g_fe.movie_label[0] = 0;
        h.stop();
    }
}

// Lines drawn inside `box`, joined as they were split (a line that ends in a
// separator goes on without a space).
std::string joined_lines(const std::vector<ui_drawn_text> &texts, const SDL_Rect &box, int *lines) {
    std::string all;
    *lines = 0;
    for (const ui_drawn_text &t : texts) {
        if (!SDL_HasIntersection(&t.ink, &box)) continue;
        if (++*lines > 1 && all.back() != '/') all += ' ';
        all += t.text;
    }
    return all;
}

bool starts_with(const std::string &s, const std::string &start) { return s.compare(0, start.size(), start) == 0; }
bool ends_with(const std::string &s, const std::string &end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// A toast too wide for the window goes on a second line, a path in it keeps
// its start and its file name, and its panel stays inside the window.
TEST(Toasts, LongToastsWrapKeepTheFileNameAndStayInside) {
    const std::string name = "movie-krv_tessaly-20261231-235959.femv";
    const std::string folders =
        "/home/someone/.local/share/Velmorrow/Korvath/with/a/few/more/folders/than/usual/movies/";
    struct toast_case {
        const char *what;
        std::string text, starts, ends;
    };
    const toast_case cases[] = {
        {"a file name", "Recording inputs to " + name, "Recording inputs to ", name},
        {"a path longer than a toast holds", "Cannot write " + folders + name, "Cannot write /home/", "/" + name},
        {"a sentence", "Data folder not usable: settings and saves may not be kept; settings.ini could not be read",
         "Data folder not usable: ", ""},
    };
    const int sizes[3][2] = {{320, 240}, {640, 480}, {1280, 720}};
    for (const auto &size : sizes) {
        ui_harness h;
        h.start(size[0], size[1]);
        for (const toast_case &c : cases) {
            SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1] << " " << c.what);
            fe_toast("%s", c.text.c_str());
            EXPECT_TRUE(ends_with(g_fe.toast_text, c.ends)) << g_fe.toast_text;
            ui_text_recorder rec;
            h.frame();
            fe_screen_layout l;
            fe_layout_screen(l);
            ASSERT_EQ(l.count, 1);
            const SDL_Rect &b = l.items[0].box;
            EXPECT_TRUE(b.x >= 0 && b.y >= 0 && b.x + b.w <= size[0] && b.y + b.h <= size[1])
                << b.x << "," << b.y << " " << b.w << "x" << b.h;
            int lines = 0;
            std::string shown = joined_lines(rec.texts, b, &lines);
            EXPECT_GE(lines, 1);
            EXPECT_LE(lines, 2);
            EXPECT_TRUE(starts_with(shown, c.starts) && ends_with(shown, c.ends)) << shown;
            // What fits in half the window is shown whole on one line.
            if (c.text.size() < sizeof g_fe.toast_text &&
                fe_text_width(c.text.c_str(), l.items[0].size) <= size[0] / 2) {
                EXPECT_EQ(shown, c.text);
                EXPECT_EQ(lines, 1);
            }
            ui_expect_apart(rec.texts);
        }
        h.stop();
    }
}

// A slot's refusal reads whole at every size from the smallest window: in the
// footer, in two lines where one is too short (the list then ends a line
// higher, its last row above them), and under the thumbnail, wrapped inside
// the panel, where the panel is shown. Nothing runs past the window's edge or
// into another text.
TEST(LoadState, RefusalsReadWholeInTheFooterAndThePanel) {
    const char *reasons[] = {
        "state belongs to another game or version (Tessaly)",
        "The state file is damaged or does not match this version.",
        "slot03.fest: file is too large (at most 19,923,048 bytes)",
    };
    // At 336 x 252 the least text size makes the footer's lines tall: a list
    // ending where a one-line footer begins would run into them.
    const int sizes[][2] = {{320, 240}, {336, 252}, {480, 300}, {597, 448}, {640, 480}, {1280, 720}, {1920, 1080}};
    for (const auto &size : sizes) {
        ui_harness h;
        h.start(size[0], size[1]);
        for (const char *reason : reasons) {
            SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1] << " " << reason);
            g_fe.slots_dirty = 0;
            for (fe_slot_info &si : g_fe.slot_info) si.exists = si.valid = 0;
            g_fe.slot_info[3].exists = 1;
            fe_copy(g_fe.slot_info[3].error, sizeof g_fe.slot_info[3].error, reason);
            g_fe.menu_open = 1;
            g_fe.page_depth = 2;
            g_fe.pages[0] = fe_pg_main;
            g_fe.pages[1] = fe_pg_load;
            g_fe.page_selection[fe_pg_load] = 3;
            g_fe.page_scroll[fe_pg_load] = 0;
            g_fe.page_opened_at = 0;
            h.clear_inputs();
            ui_text_recorder rec;
            h.frame();
            ASSERT_EQ(fe_top_page(), fe_pg_load);
            if (reason == reasons[0])
                h.save_png("load_refusal_" + std::to_string(size[0]) + "x" + std::to_string(size[1]));
            const int footer = fe_footer_top();
            // The list's last row (the load page has eleven) stands above the footer.
            const int shown = std::min(g_fe.item_count - g_fe.page_scroll[fe_pg_load], g_fe.list_rows);
            ASSERT_GT(shown, 0);
            EXPECT_LE(g_fe.list_top + shown * g_fe.list_row_height - fe_u(6), footer)
                << "row " << g_fe.page_scroll[fe_pg_load] + shown - 1 << " of " << g_fe.item_count;
            int lines = 0;
            std::vector<ui_drawn_text> hint;
            for (const ui_drawn_text &t : rec.texts)
                if (t.text != "Enter/A  Select     Esc/B  Back     Left/Right  Change") hint.push_back(t);
            EXPECT_EQ(joined_lines(hint, {0, footer + 1, size[0], size[1] - footer - 1}, &lines), reason);
            // Under the thumbnail: the texts right of the list below its first row.
            std::vector<ui_drawn_text> panel;
            for (const ui_drawn_text &t : rec.texts)
                if (t.ink.x >= g_fe.list_x + g_fe.list_width && t.ink.y >= g_fe.list_top && t.ink.y < footer &&
                    t.text != "Unusable")
                    panel.push_back(t);
            const std::string in_panel = joined_lines(panel, {0, 0, size[0], footer}, &lines);
            if (size[0] >= 597 || !panel.empty()) {
                EXPECT_EQ(in_panel, reason);
            }
            for (const ui_drawn_text &t : rec.texts) {
                EXPECT_TRUE(ui_inside(t.ink, {0, 0, size[0], size[1]})) << t.text;
                if (t.ink.y < footer) {
                    EXPECT_LE(t.ink.y + t.ink.h, footer) << t.text << " reaches into the footer";
                }
            }
            ui_expect_apart(rec.texts);
        }
        for (fe_slot_info &si : g_fe.slot_info) si.exists = 0;
        h.stop();
    }
}

// A toast over a menu stands above the footer, whose hint and keys it would
// hide, also where the footer takes two lines; on the game screen it keeps
// its place near the bottom.
TEST(Toasts, OverAMenuTheyStandAboveTheFooter) {
    const int sizes[][2] = {{320, 240}, {640, 480}, {1280, 720}, {1920, 1080}};
    for (const auto &size : sizes) {
        ui_harness h;
        h.start(size[0], size[1]);
        for (int page : {fe_pg_main, fe_pg_load}) {
            SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1] << " page " << page);
            g_fe.slots_dirty = 0;
            g_fe.slot_info[0].exists = 1;
            g_fe.slot_info[0].valid = 0;
            fe_copy(g_fe.slot_info[0].error, sizeof g_fe.slot_info[0].error,
                    "The state file is damaged or does not match this version.");
            g_fe.menu_open = 1;
            g_fe.page_depth = page == fe_pg_main ? 1 : 2;
            g_fe.pages[0] = fe_pg_main;
            g_fe.pages[1] = page;
            g_fe.page_selection[page] = 0;
            h.clear_inputs();
            fe_toast("Window made smaller to fit the screen: 2x for now, Window Size stays 3x");
            h.frame();
            fe_screen_layout l;
            fe_layout_screen(l);
            ASSERT_EQ(l.count, 1);
            const SDL_Rect &b = l.items[0].box;
            EXPECT_TRUE(ui_inside(b, {0, 0, size[0], size[1]}));
            EXPECT_LE(b.y + b.h, fe_footer_top());
            if (page == fe_pg_load && size[0] == 320) {
                EXPECT_EQ(g_fe.footer_lines, 2);
            }
        }
        g_fe.slot_info[0].exists = 0;
        h.stop();
    }
}

// A toast over the error page leaves the page's text whole, its footer
// ("Press Enter / A to continue") too, at every size down to the smallest
// window: after F7 ("Slot 3", or a notice of two lines) F9 finds the slot
// damaged, with the menu closed (the page stands alone over the game) or
// from the load page beneath.
TEST(Toasts, OverTheErrorPageTheyLeaveItsTextWhole) {
    const int sizes[][2] = {{320, 240}, {640, 480}, {1280, 720}, {1920, 1080}};
    const char *toasts[] = {"Slot 3", "Window made smaller to fit the screen: 2x for now, Window Size stays 3x"};
    for (const auto &size : sizes)
        for (bool from_the_load_page : {false, true})
            for (const char *toast : toasts) {
                SCOPED_TRACE(testing::Message()
                             << size[0] << "x" << size[1] << (from_the_load_page ? " over the load page" : " alone")
                             << ": " << toast);
                ui_harness h;
                h.start(size[0], size[1]);
                ASSERT_TRUE(fe_load_rom(h.make_rom("korvath_orvane.zip").c_str()));
                fe_start_game();
                char path[fe_path_max];
                ASSERT_TRUE(fe_state_path(3, path));
                ASSERT_TRUE(fe_write_file_atomic(path, "garbage", 7));
                if (from_the_load_page) {
                    fe_open_menu(fe_pg_pause);
                    fe_push_page(fe_pg_load);
                }
                fe_toast("%s", toast);
                ASSERT_FALSE(fe_load_slot(3));
                ASSERT_EQ(fe_top_page(), fe_pg_error);
                g_fe.page_opened_at = 0; // faded in
                h.clear_inputs();
                h.frame();
                h.clear_inputs();
                ui_text_recorder rec;
                h.frame();
                fe_screen_layout l;
                fe_layout_screen(l);
                ASSERT_EQ(l.count, 1);
                EXPECT_TRUE(ui_inside(l.items[0].box, {0, 0, size[0], size[1]}));
                bool footer = false;
                for (const ui_drawn_text &t : rec.texts) footer = footer || t.text == "Press Enter / A to continue";
                EXPECT_TRUE(footer);
                ui_expect_apart(rec.texts);
                if (size[0] == 320)
                    h.save_png(std::string("toast_over_error_") + (from_the_load_page ? "load" : "alone") +
                               (toast == toasts[0] ? "" : "_long"));
                h.stop();
            }
}

// The display page's labels read whole at every size, selected or not; a
// Window Size the screen cannot hold says so in its value, which gives way
// where the row is too narrow for it: it keeps its start ("8x") and loses its
// end.
TEST(DisplayPage, LabelsReadWholeAndTheWindowSizeGivesWay) {
    const char *const labels[] = {"Mode",      "Window Size",   "Scaling",       "Aspect Ratio",
                                  "Filtering", "VSync",         "Frame Pacing",  "Rotation",
                                  "Scanlines", "Phosphor Mask", "Mask Strength", "Brightness",
                                  "Gamma",     "Background",    "Menu Accent",   "Restore Defaults"};
    const int count = sizeof labels / sizeof labels[0];
    const int sizes[][2] = {{320, 240}, {640, 480}, {1280, 720}, {1920, 1080}};
    for (const auto &size : sizes) {
        ui_harness h;
        h.start(size[0], size[1]);
        ASSERT_TRUE(fe_load_rom(h.make_rom("korvath_orvane.zip").c_str()));
        fe_start_game();
        g_fe.settings.window_scale = 8;
        const int fits = fe_window_fit_scale(8);
        ASSERT_LT(fits, 8) << "the test's screen holds every window";
        const std::string value = "8x (" + std::to_string(fits) + "x to fit the screen)";
        g_fe.menu_open = 1;
        g_fe.page_depth = 2;
        g_fe.pages[0] = fe_pg_pause;
        g_fe.pages[1] = fe_pg_display;
        g_fe.page_opened_at = 0;
        for (int sel = 0; sel < count; ++sel) {
            SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1] << " on " << labels[sel]);
            g_fe.page_selection[fe_pg_display] = sel;
            h.clear_inputs();
            h.frame(); // scrolls the selection into view
            h.clear_inputs();
            ui_text_recorder rec;
            h.frame();
            ASSERT_EQ(g_fe.item_count, count);
            if (sel == 1) h.save_png("display_window_size_" + std::to_string(size[0]) + "x" + std::to_string(size[1]));
            ui_expect_apart(rec.texts);
            auto drawn = [&](const std::string &text) {
                for (const ui_drawn_text &t : rec.texts)
                    if (t.text == text) return true;
                return false;
            };
            const int first = g_fe.page_scroll[fe_pg_display];
            for (int k = first; k < count && k < first + g_fe.list_rows; ++k)
                EXPECT_TRUE(drawn(labels[k])) << labels[k];
            if (first > 1 || first + g_fe.list_rows <= 1) continue;
            const std::string arrows = "<  " + value + "  >";
            const std::string whole = sel == 1 ? arrows : value;
            bool shown = drawn(whole);
            for (const ui_drawn_text &t : rec.texts) {
                const size_t dots = t.text.size() > 5 ? t.text.size() - 3 : 0;
                if (dots && t.text.compare(dots, 3, "...") == 0 && t.text.compare(0, 2, "8x") == 0)
                    shown = shown || value.compare(0, dots, t.text, 0, dots) == 0;
            }
            EXPECT_TRUE(shown) << "no Window Size value from its start";
            if (size[0] >= 640) {
                EXPECT_TRUE(drawn(whole)) << whole;
            }
        }
        h.stop();
    }
}

// Only the display page's values give way to its labels: on the pages drawn
// after it in the smallest window a label gives way first, down to a third
// of its row (Controls), and a value still too wide keeps its end, which
// names the file (ROM Configuration).
TEST(SmallWindow, OtherPagesKeepTheirValues) {
    ui_harness h;
    h.start(320, 240);
    const std::string names[] = {"a_rather_long_name_for_the_first_set.zip",
                                 "a_rather_long_name_for_the_second_set.zip",
                                 "a_rather_long_name_for_the_third_set.zip"};
    for (int v = 0; v < 3; ++v) fe_copy(g_fe.rom_paths[v], fe_path_max, h.make_rom(names[v].c_str(), v).c_str());
    fe_copy(g_fe.rom_path, fe_path_max, g_fe.rom_paths[g_fe.variant]);
    fe_rom_status();
    g_fe.menu_open = 1;
    g_fe.pages[0] = fe_pg_main;
    auto drawn_on = [&](int page, int selected) {
        g_fe.page_depth = 2;
        g_fe.pages[1] = page;
        g_fe.page_selection[page] = selected;
        g_fe.page_opened_at = 0;
        h.clear_inputs();
        h.frame();
        h.clear_inputs();
        ui_text_recorder rec;
        h.frame();
        return rec.texts;
    };
    auto has = [](const std::vector<ui_drawn_text> &texts, const std::string &text) {
        return std::any_of(texts.begin(), texts.end(), [&](const ui_drawn_text &t) { return t.text == text; });
    };
    auto cut_from_its_start = [](const std::vector<ui_drawn_text> &texts, const std::string &whole) {
        return std::any_of(texts.begin(), texts.end(), [&](const ui_drawn_text &t) {
            return t.text.size() > 3 && t.text != whole && ends_with(t.text, "...") &&
                   starts_with(whole, t.text.substr(0, t.text.size() - 3));
        });
    };
    // P1 Medium Punch (row 9 of Controls) with a long key: its label is
    // longer than a third of the row, and the row holds the value only where
    // the label gives way.
    const int row = 9;
    g_fe.bindings[row - 4] = {SDL_SCANCODE_KP_DECIMAL, -1, 11};
    char binding[300];
    fe_binding_row(g_fe.bindings[row - 4], binding, sizeof binding);
    const std::string label = "P1 Medium Punch";
    ASSERT_EQ(label, g_fe.adapter->inputs[row - 4].label);
    for (int page : {fe_pg_controls, fe_pg_rom_config}) {
        SCOPED_TRACE(testing::Message() << "page " << page);
        const std::vector<ui_drawn_text> display = drawn_on(fe_pg_display, 1);
        ASSERT_TRUE(has(display, "Window Size")) << "the display page was drawn";
        if (page == fe_pg_controls) {
            const std::vector<ui_drawn_text> texts = drawn_on(page, row);
            EXPECT_TRUE(has(texts, binding) || has(texts, "<  " + std::string(binding) + "  >")) << binding;
            EXPECT_TRUE(cut_from_its_start(texts, label));
            continue;
        }
        const std::vector<ui_drawn_text> texts = drawn_on(page, 0);
        for (int v = 0; v < 3; ++v) {
            EXPECT_TRUE(has(texts, ui_board_suite.variants[v].title)) << v;
            const std::string &name = names[v];
            EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const ui_drawn_text &t) {
                return t.text.size() < name.size() && starts_with(t.text, "...") && ends_with(name, t.text.substr(3)) &&
                       ends_with(t.text, "_set.zip");
            })) << name;
        }
    }
    h.stop();
}

// In the smallest window the main menu leaves out the preview and the ROM
// banner, which would cover the items' values, and the footer shows each
// hint from its start, shortened at its end where it is too long; a path
// keeps its start and its file name.
TEST(SmallWindow, FooterHintsFitFromTheirStart) {
    ui_harness h;
    h.start(320, 240);
    ASSERT_TRUE(fe_load_rom(h.make_rom("korvath_orvane.zip").c_str()));
    std::string deep = h.dir + "/a/folder/path/that/is/far/too/long/for/the/footer/of/a/small/window";
    std::filesystem::create_directories(deep);
    fe_copy(g_fe.rom_paths[1], fe_path_max, h.make_rom("../korvath_tessaly.zip", 1).c_str());
    std::string tessaly = deep + "/korvath_tessaly.zip";
    std::filesystem::rename(g_fe.rom_paths[1], tessaly);
    fe_copy(g_fe.rom_paths[1], fe_path_max, tessaly.c_str());
    fe_rom_status();
    struct hint_case {
        int page, items;
    };
    for (const hint_case &c : {hint_case{fe_pg_main, 13}, hint_case{fe_pg_rom_config, 3}}) {
        for (int sel = 0; sel < c.items; ++sel) {
            SCOPED_TRACE(testing::Message() << "page " << c.page << " item " << sel);
            g_fe.menu_open = 1;
            g_fe.page_depth = c.page == fe_pg_main ? 1 : 2;
            g_fe.pages[0] = fe_pg_main;
            g_fe.pages[1] = c.page;
            g_fe.page_selection[c.page] = sel;
            g_fe.page_opened_at = 0;
            h.clear_inputs();
            h.frame();
            ui_text_recorder rec;
            h.frame();
            ui_expect_apart(rec.texts);
            std::string hint = g_fe.footer_hint;
            ASSERT_FALSE(hint.empty());
            const ui_drawn_text *shown = nullptr;
            for (const ui_drawn_text &t : rec.texts)
                if (t.ink.y >= g_fe.list_bottom && t.ink.x < g_fe.output_w / 2) shown = &t;
            ASSERT_NE(shown, nullptr);
            EXPECT_TRUE(shown->ink.x >= 0 && shown->ink.x + shown->ink.w <= g_fe.output_w) << shown->text;
            if (shown->text == hint) continue;
            size_t dots = shown->text.find("...");
            ASSERT_NE(dots, std::string::npos) << shown->text;
            EXPECT_TRUE(starts_with(hint, shown->text.substr(0, dots))) << shown->text;
            EXPECT_TRUE(ends_with(shown->text, hint[0] == '/' ? "/korvath_tessaly.zip" : "...")) << shown->text;
        }
    }
    h.stop();
}

// The about page keeps its text inside the window. Where the window is too
// short for it, Down shows it a line further and stops at its end, and Page
// Up brings its first line back; seen so, every line shows once, and the
// text is the whole text of a window tall enough for it, where Down does
// nothing.
TEST(AboutPage, ScrollsThroughEveryLineInsideTheWindow) {
    struct size_case {
        int w, h;
        bool scrolls;
    };
    const size_case sizes[] = {{1920, 1080, false}, {640, 480, false}, {320, 240, true}};
    std::string whole;
    for (const size_case &c : sizes) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        ui_harness h;
        h.start(c.w, c.h);
        fe_copy(g_fe.data_dir, sizeof g_fe.data_dir, "/data/korvath/");
        g_fe.menu_open = 1;
        g_fe.page_depth = 2;
        g_fe.pages[0] = fe_pg_main;
        g_fe.pages[1] = fe_pg_about;
        g_fe.page_opened_at = 0;
        // The lines below the header after one frame with `key` held.
        const SDL_Rect window{0, 0, c.w, c.h};
        auto lines_with = [&](int *key) {
            h.clear_inputs();
            if (key) *key = 1;
            ui_text_recorder rec;
            h.frame();
            std::vector<std::string> lines;
            for (const ui_drawn_text &t : rec.texts) {
                EXPECT_TRUE(ui_inside(t.ink, window)) << "\"" << t.text << "\" runs out of the window";
                if (t.ink.y >= g_fe.list_top) lines.push_back(t.text);
            }
            return lines;
        };
        std::vector<std::string> shown = lines_with(nullptr), seen = shown;
        ASSERT_FALSE(shown.empty());
        int steps = 0;
        for (;;) {
            std::vector<std::string> next = lines_with(&g_fe.nav_down);
            if (next == shown) break;
            ASSERT_LT(++steps, 100);
            ASSERT_GE(next.size(), shown.size() - 1);
            EXPECT_TRUE(std::equal(shown.begin() + 1, shown.end(), next.begin())) << next.front();
            seen.insert(seen.end(), next.begin() + static_cast<std::ptrdiff_t>(shown.size() - 1), next.end());
            shown = next;
        }
        EXPECT_EQ(steps > 0, c.scrolls) << steps << " steps";
        EXPECT_EQ(lines_with(&g_fe.nav_page_up).front(), seen.front());
        std::string text;
        for (const std::string &line : seen)
            for (char ch : line)
                if (ch != ' ') text += ch;
        if (whole.empty()) whole = text;
        EXPECT_EQ(text, whole);
        h.stop();
    }
}

} // namespace
