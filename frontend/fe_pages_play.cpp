// Menu pages that lead to and from a game: main and pause menus, save and load
// slots, version select, ROM configuration, the ROM file browser and the
// version switch.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "frontend/fe_api.h"
#include "frontend/fe_draw.h"
#include "frontend/fe_screen.h"
#include "frontend/fe_ui.h"

namespace {

bool has_states() { return g_fe.features[fe_feat_save_states] != 0; }

// Maps a version index to its descriptor. Without a suite, the index is ignored and the active
// copy comes back. With one, the index goes straight into the suite's table, so the caller must
// bound it first, as fe_page_file_browser does with its target.
const fe_adapter &variant_desc(int i) {
    // The active version's descriptor may be patched by its profile.
    if (i == g_fe.variant || !g_fe.suite) return g_fe.adapter_copy;
    return g_fe.suite->variants[i];
}

// Slot scans are deferred. Code that opens a slot page, and fe_switch_version, just set
// slots_dirty, and the next pass of the main menu or a slot page does the scan here. Clearing the
// flag afterwards keeps the scan from repeating on every pass.
void rescan_if_marked() {
    if (g_fe.slots_dirty) {
        fe_scan_slots();
        g_fe.slots_dirty = 0;
    }
}

// Gives the text for a slot's state: a local date for a valid slot, "Unusable" for one that exists
// but did not validate, "Empty" otherwise. A date takes 16 characters and a terminator.
void slot_date(int slot, char *out, size_t cap) {
    const fe_slot_info &s = g_fe.slot_info[slot];
    if (s.valid) {
        time_t t = static_cast<time_t>(s.time);
        struct tm lt {};
#if defined(_WIN32)
        localtime_s(&lt, &t);
#else
        localtime_r(&t, &lt);
#endif
        // strftime returns 0 when the text does not fit and then leaves the buffer's contents
        // undefined, so a known string replaces them.
        if (std::strftime(out, cap, "%Y-%m-%d %H:%M", &lt) == 0) fe_copy(out, cap, "?");
    } else {
        fe_copy(out, cap, s.exists ? "Unusable" : "Empty");
    }
}

// Width over height of the picture as shown. An odd rotation value swaps the sides: an aspect of
// 4/3 becomes 0.75. The adapter's aspect must not be zero, since it is used as a divisor here and
// in the panels.
double odd_aspect() {
    double a = g_fe.adapter->aspect;
    return (g_fe.settings.rotation & 1) ? 1.0 / a : a;
}

void draw_preview() {
    SDL_Renderer *rd = g_fe.renderer;
    int x0 = g_fe.output_w / 2;
    int aw = g_fe.output_w - x0 - fe_u(48);
    // The preview is dropped, not squeezed, when the right half is narrower than 200 units or the
    // list reaches into it.
    if (aw < fe_u(200) || !fe_beside_the_list(x0 - fe_u(6))) return;
    int y0 = fe_u(140) + fe_list_pushed();
    int ah = g_fe.output_h - y0 - fe_u(110);
    if (ah < fe_u(150) || !(g_fe.rom_loaded || g_fe.running)) return;
    double a = odd_aspect();
    // Fits the picture by trying the full width first. With aw 800, ah 450 and an aspect of 4/3,
    // the height would be 600, which is too tall, so the height becomes 450, the width 600, and x0
    // moves right by 100 to centre it. In the other case the spare height is split instead.
    int pw, ph = static_cast<int>(aw / a);
    if (ah < ph) {
        pw = static_cast<int>(ah * a);
        x0 += (aw - pw) / 2;
        ph = ah;
    } else {
        pw = aw;
        y0 += (ah - ph) / 2;
    }
    fe_fill_rounded_rect(rd, x0 - fe_u(6), y0 - fe_u(6), pw + fe_u(12), ph + fe_u(12), fe_u(10), fe_rgba(30, 34, 46));
    if (g_fe.running) {
        // SDL keeps a colour modulation on a texture until it is set again, so full white is
        // restored here to draw the preview in the picture's own colours.
        if (g_fe.game_texture) SDL_SetTextureColorMod(g_fe.game_texture, 255, 255, 255);
        fe_draw_fitted(g_fe.game_texture, x0, y0, pw, ph);
    } else {
        fe_fill_rect(rd, x0, y0, pw, ph, fe_rgba(10, 12, 18));
        fe_draw_text(rd, "Ready", x0 + pw / 2, y0 + ph / 2 - fe_u(20), fe_u(30), fe_rgba(200, 204, 214), 1);
        fe_draw_text(rd, fe_path_basename(g_fe.rom_path), x0 + pw / 2, y0 + ph / 2 + fe_u(20), fe_text_u(18),
                     fe_rgba(130, 136, 150), 1);
    }
}

// Shows why no ROM is loaded, using the text in rom_banner. fe_switch_version clears that text and
// fills it again when the new version has no ROM path.
void draw_banner() {
    if (g_fe.rom_loaded || !g_fe.rom_banner[0] || !fe_beside_the_list(g_fe.output_w / 2)) return;
    SDL_Renderer *rd = g_fe.renderer;
    int top = fe_list_pushed();
    fe_draw_text(rd, "ROM not ready", g_fe.output_w / 2, fe_u(150) + top, fe_u(26), fe_rgba(255, 160, 120), 0);
    // Wrapped to the output, so a long message is not cut off at the right edge.
    int x = g_fe.output_w / 2;
    fe_draw_wrapped(g_fe.rom_banner, x, fe_u(190) + top, fe_text_u(18), g_fe.output_w - x - fe_u(40),
                    fe_text_len(26, 18), g_fe.output_h - fe_u(110), fe_rgba(200, 200, 210));
}

// Draws the picture and caption of one slot. The slot must be a valid index of slot_info;
// fe_page_slots checks that. The fit works as in draw_preview, but the box stays at its top left
// corner, because the caption is placed directly below it at y0 + th.
void draw_thumbnail_panel(int slot) {
    SDL_Renderer *rd = g_fe.renderer;
    const fe_slot_info &s = g_fe.slot_info[slot];
    double a = odd_aspect();
    int y0 = fe_u(150) + fe_list_pushed();
    // The 160 units held back below the picture leave space for the caption.
    int mh = g_fe.output_h - y0 - fe_u(160);
    int x0 = g_fe.output_w * 52 / 100;
    if (!fe_beside_the_list(x0 - fe_u(8))) return;
    int mw = g_fe.output_w - x0 - fe_u(60);
    int tw, th = static_cast<int>(mw / a);
    if (mh < th) {
        th = mh;
        tw = static_cast<int>(mh * a);
    } else {
        tw = mw;
    }
    fe_fill_rounded_rect(rd, x0 - fe_u(8), y0 - fe_u(8), tw + fe_u(16), th + fe_u(16), fe_u(10), fe_rgba(30, 34, 46));
    if (s.valid && s.thumbnail) {
        fe_draw_fitted(s.thumbnail, x0, y0, tw, th);
    } else {
        fe_fill_rect(rd, x0, y0, tw, th, fe_rgba(10, 12, 18));
        fe_draw_text(rd, s.exists ? "Unusable" : "Empty", x0 + tw / 2, y0 + th / 2 - fe_u(16), fe_u(28),
                     fe_rgba(120, 126, 140), 1);
    }
    char date[64], line[200];
    slot_date(slot, date, sizeof date);
    if (s.valid) {
        std::snprintf(line, sizeof line, "%s   -   %u frames played", date, static_cast<unsigned>(s.frames));
        fe_draw_text(rd, line, x0, y0 + th + fe_u(20), fe_text_u(20), fe_rgba(190, 194, 206), 0);
    } else if (s.exists) {
        // The reason in the panel's width, in two lines where it needs them.
        char lines[512];
        const int size = fe_text_u(18), top = y0 + th + fe_u(20);
        // Two lines are allowed only if both end above the footer; otherwise the reason is fitted
        // into one.
        const int room = top + 2 * fe_line_height(size) <= fe_footer_top() ? 2 : 1;
        fe_fit_lines(s.error, size, tw, room, lines, sizeof lines);
        fe_draw_lines(lines, x0, top, size, fe_rgba(255, 160, 120), 0);
    }
}

// Replaces the browser's list with the contents of a folder. The old entries are freed before the
// argument is read, so the argument must not point into browse_entries; the callers pass local
// buffers. The list belongs to g_fe and is released with free.
void browse_list(const char *folder) {
    std::free(g_fe.browse_entries);
    g_fe.browse_entries = nullptr;
    g_fe.browse_count = 0;
    g_fe.browse_locations = 0;
    char copy[fe_path_max];
    fe_copy(copy, sizeof copy, folder);
    fe_copy(g_fe.browse_folder, sizeof g_fe.browse_folder, copy);
    int n = fe_list_folder(copy, &g_fe.browse_entries);
    // A negative count means the folder could not be listed. The pointer is set back to null so
    // that a later free does no harm, and the count stays 0.
    if (n < 0) {
        g_fe.browse_entries = nullptr;
        fe_toast("Cannot open %s", copy);
    } else {
        g_fe.browse_count = n;
    }
    // The old row and scroll position belong to the previous list and could lie past the end of
    // the new one.
    g_fe.page_selection[fe_pg_browser] = 0;
    g_fe.page_scroll[fe_pg_browser] = 0;
}

// Fills the list with drives and locations in place of a folder. browse_folder keeps its value.
// Setting browse_locations also tells fe_page_file_browser not to start a new folder listing when
// this list is null.
void browse_locations() {
    std::free(g_fe.browse_entries);
    g_fe.browse_entries = nullptr;
    int n = fe_list_drives(&g_fe.browse_entries);
    g_fe.browse_count = n > 0 ? n : 0;
    g_fe.browse_locations = 1;
    g_fe.page_selection[fe_pg_browser] = 0;
    g_fe.page_scroll[fe_pg_browser] = 0;
}

bool is_zip_name(const char *name) {
    size_t n = std::strlen(name);
    // Rejects names of four characters or fewer, so a bare ".zip" does not count and the pointer
    // below cannot start before the name.
    if (n <= 3 + 1) return false;
    const char *e = name + n - 4;
    // Or-ing with 32 turns an ASCII capital into its small letter ('Z' is 90, and 90 | 32 is 122,
    // 'z'), so "a.ZIP" matches too.
    return e[0] == '.' && (e[1] | 32) == 'z' && (e[2] | 32) == 'i' && (e[3] | 32) == 'p';
}

} // namespace

// Builds the menu afresh on each pass: an item call adds a row and returns true when that row was
// activated, so the order of the calls is the order of the rows and actions run in the middle of
// the page.
void fe_page_main() {
    rescan_if_marked();
    bool suite = g_fe.suite != nullptr;
    const char *vtitle = g_fe.adapter->title;
    char sub[256];
    if (suite)
        std::snprintf(sub, sizeof sub, "Version: %s", vtitle);
    else
        fe_copy(sub, sizeof sub, g_fe.adapter->subtitle);
    fe_page_header("Main Menu", sub);
    const fe_settings &s = g_fe.settings;
    if (g_fe.running && fe_menu_item("Resume", nullptr, nullptr, "Return to the game in progress.")) fe_close_menu();
    if (fe_menu_item_enabled(
            g_fe.running ? "Start New Game" : "Start Game", suite ? vtitle : nullptr, g_fe.rom_loaded != 0, nullptr,
            g_fe.rom_loaded ? "Power on the board and start from the beginning." : "Select a ROM set first.")) {
        if (g_fe.running) {
            // The first argument names the action to confirm, the second its slot or version. In
            // these pages 1 is exit, 2 main menu, 3 restart, 4 load, 5 overwrite, 6 new game, 9
            // delete and 11 switch version. Keep these numbers in step with the code that carries
            // them out.
            fe_confirm(6, 0, "Start a new game? Unsaved progress in the current game will be lost.");
        } else if (g_fe.rom_loaded) {
            fe_start_game();
            fe_close_menu();
        }
    }
    if (suite && fe_menu_item("Select Version", vtitle, nullptr, "Choose which version Start Game and Continue use.")) {
        // The version and ROM configuration pages read rom_status without refreshing it
        // themselves, so fe_rom_status is called before either is pushed.
        fe_rom_status();
        fe_push_page(fe_pg_versions);
    }
    if (has_states()) {
        // Slot 0 is the autosave. Continue needs both a valid autosave and a loaded ROM, and shows
        // "none" when the autosave is missing or unusable.
        bool auto_ok = g_fe.slot_info[0].valid != 0;
        if (fe_menu_item_enabled("Continue", auto_ok ? (suite ? vtitle : "Autosave") : "none",
                                 auto_ok && g_fe.rom_loaded, nullptr,
                                 "Resume from the automatic save made when you last left a game.")) {
            if (g_fe.running)
                fe_confirm(4, 0, "Continue from the autosave? Unsaved progress will be lost.");
            else if (fe_load_slot(0))
                fe_close_menu();
        }
        if (fe_menu_item_enabled("Load State", nullptr, g_fe.rom_loaded != 0, nullptr,
                                 "Pick one of the save-state slots.")) {
            fe_push_page(fe_pg_load);
            g_fe.slots_dirty = 1;
        }
        if (g_fe.running && fe_menu_item("Save State", nullptr, nullptr, "Save the current game to a slot.")) {
            fe_push_page(fe_pg_save);
            g_fe.slots_dirty = 1;
        }
    }
    if (!suite) {
        if (fe_menu_item("ROM Selection", g_fe.rom_loaded ? fe_path_basename(g_fe.rom_path) : "not set", nullptr,
                         g_fe.rom_loaded ? g_fe.rom_path : "Choose the ROM archive to play.")) {
            // The target may still hold an index from an earlier choice, so it is set before the
            // browser opens.
            g_fe.rom_config_target = g_fe.variant;
            fe_push_page(fe_pg_browser);
        }
    } else if (fe_menu_item("ROM Configuration", nullptr, nullptr, "Choose the ROM set of each version.")) {
        fe_rom_status();
        fe_push_page(fe_pg_rom_config);
    }
    struct push_row {
        const char *label;
        const char *hint;
        int page;
    };
    static const push_row rows[] = {
        {"Display Settings", "Scaling, filtering, CRT effects, colour and borders.", fe_pg_display},
        {"Audio Settings", "Volume, output device and latency.", fe_pg_audio},
        {"Controller Settings", "Keyboard and controller mappings for both players.", fe_pg_controls},
        {"Gameplay Settings", "Cabinet DIP switches: difficulty, coinage and cabinet options.", fe_pg_gameplay},
        {"Gadgets", "On-screen panels: score, FPS, frame time, input display.", fe_pg_gadgets},
        {"Extras", "Rewind, input movies, screenshots and folders.", fe_pg_extras},
        {"About", "Version, credits and licences.", fe_pg_about},
    };
    for (const push_row &r : rows)
        if (fe_menu_item(r.label, nullptr, nullptr, r.hint)) fe_push_page(r.page);
    if (fe_menu_item("Exit", nullptr, nullptr, "Quit to the desktop.")) {
        // A running game leads to a question first. Without one, the quit flag is set only if
        // fe_settings_kept_at_quit returns true; otherwise the menu stays.
        if (g_fe.running)
            fe_confirm(1, 0, "%s",
                       s.autosave_exit ? "Exit the game? Progress will be autosaved."
                                       : "Exit the game? Unsaved progress will be lost.");
        else if (fe_settings_kept_at_quit(fe_quit_by_exit))
            g_fe.quit_requested = 1;
    }
    fe_menu_footer();
    draw_preview();
    draw_banner();
    // Back has an effect here only while a game is running, since there is otherwise nothing to
    // return to.
    if (g_fe.nav_back && g_fe.running) fe_close_menu();
}

void fe_page_pause() {
    bool suite = g_fe.suite != nullptr;
    const fe_settings &s = g_fe.settings;
    // The movie's name loses its end, never the whole of it.
    char movie[sizeof g_fe.movie_label];
    fe_copy(movie, sizeof movie, g_fe.movie_label);
    fe_cut_end(movie, sizeof movie, fe_subtitle_size(), fe_subtitle_width());
    fe_page_header("Paused", movie[0] ? movie : nullptr);
    if (fe_menu_item("Resume", nullptr, nullptr, "Return to the game.")) fe_close_menu();
    if (fe_menu_item(suite ? "Restart Current Version" : "Restart Game", nullptr, nullptr,
                     "Reset the board. Unsaved progress is lost."))
        fe_confirm(3, 0, "Restart the game? Unsaved progress will be lost.");
    if (has_states()) {
        char v[32];
        std::snprintf(v, sizeof v, "Slot %d", g_fe.slot);
        if (fe_menu_item("Save State", v, nullptr, "Choose a slot to save to.")) {
            fe_push_page(fe_pg_save);
            g_fe.slots_dirty = 1;
        }
        if (fe_menu_item("Load State", v, nullptr, "Choose a slot to load.")) {
            fe_push_page(fe_pg_load);
            g_fe.slots_dirty = 1;
        }
    }
    if (fe_menu_item("Display Settings", nullptr, nullptr, nullptr)) fe_push_page(fe_pg_display);
    if (fe_menu_item("Audio Settings", nullptr, nullptr, nullptr)) fe_push_page(fe_pg_audio);
    if (fe_menu_item("Controller Configuration", nullptr, nullptr, nullptr)) fe_push_page(fe_pg_controls);
    if (fe_menu_item("Gadgets", nullptr, nullptr, nullptr)) fe_push_page(fe_pg_gadgets);
    if (fe_menu_item("Extras", nullptr, nullptr, "Rewind, input movie recording, screenshots."))
        fe_push_page(fe_pg_extras);
    if (suite &&
        fe_menu_item("Switch Version", g_fe.adapter->title, nullptr, "End this game and play another version.")) {
        fe_rom_status();
        fe_push_page(fe_pg_versions);
    }
    if (fe_menu_item("Return to Main Menu", nullptr, nullptr,
                     s.autosave_menu ? "Leaves the game; it is autosaved first." : "Leaves the game without saving."))
        fe_confirm(2, 0, "%s",
                   s.autosave_menu ? "Return to the main menu? The game will be autosaved."
                                   : "Return to the main menu? Unsaved progress will be lost.");
    if (fe_menu_item("Exit", nullptr, nullptr, nullptr))
        fe_confirm(1, 0, "%s",
                   s.autosave_exit ? "Exit to the desktop? The game will be autosaved."
                                   : "Exit to the desktop? Unsaved progress will be lost.");
    fe_menu_footer();
    // Back returns straight to the game instead of popping a page.
    if (g_fe.nav_back) fe_close_menu();
}

// Serves both saving and loading. Saving starts at slot 1, so the autosave in slot 0 cannot be
// overwritten by hand; loading starts at slot 0. The rows act first, then the panel and the Back
// key are handled, if this page is still on top.
void fe_page_slots(bool save) {
    rescan_if_marked();
    fe_page_header(save ? "Save State" : "Load State", "Thumbnails show the moment each slot was saved");
    int page = save ? fe_pg_save : fe_pg_load;
    int first = save ? 1 : 0;
    // Turns the selected row into a slot: row 3 is slot 4 when saving and slot 3 when loading. The
    // selection may lie outside the slots, hence the range checks before slot_info is read.
    int selected_slot = g_fe.page_selection[page] + first;
    if (selected_slot >= first && selected_slot <= 10) {
        const fe_slot_info &si = g_fe.slot_info[selected_slot];
        // Called before the rows are added, so that the footer has room for the error of the
        // selected slot; null when there is none.
        fe_footer_room_for(si.exists && !si.valid ? si.error : nullptr);
    }
    char label[48], date[64];
    for (int slot = first; slot <= 10; ++slot) {
        const fe_slot_info &si = g_fe.slot_info[slot];
        if (slot == 0)
            fe_copy(label, sizeof label, "Autosave");
        else
            std::snprintf(label, sizeof label, "Slot %d%s", slot, slot == g_fe.slot ? "  *" : "");
        slot_date(slot, date, sizeof date);
        const char *hint = si.exists && !si.valid ? si.error : nullptr;
        // A save row is enabled even for an empty or unusable slot, while a load row needs a valid
        // one.
        bool act = fe_menu_item_enabled(label, date, save || si.valid, nullptr, hint);
        if (!act) continue;
        if (save) {
            // Any existing file, even an unusable one, is overwritten only after a question. An
            // empty slot is saved at once.
            if (si.exists) {
                fe_confirm(5, slot, "Overwrite slot %d (saved %s)?", slot, date);
            } else {
                fe_save_slot(slot);
                g_fe.slot = slot;
                // Scans at once instead of setting the flag, so slot_info already knows the new
                // save when the page below is shown.
                fe_scan_slots();
                fe_pop_page();
                // After the pop, the top page is the one that opened this page. From the pause
                // menu the player goes back into the game; from the main menu or the version page
                // that page stays open, so a switch can follow.
                if (g_fe.page_depth > 0 && fe_top_page() == fe_pg_pause) fe_close_menu();
            }
        } else if (g_fe.running) {
            fe_confirm(4, slot, "Load %s? Unsaved progress will be lost.", label);
        } else if (fe_load_slot(slot)) {
            // Loading the autosave does not make it the current slot, which keeps slot 0 from
            // becoming the current slot on this page.
            if (slot != 0) g_fe.slot = slot;
            fe_close_menu();
        }
    }
    // A row above may have closed the menu or popped this page, so both are tested before the
    // panel is drawn.
    if (g_fe.menu_open && fe_top_page() == page && selected_slot >= first && selected_slot <= 10) {
        // Deletion asks for an existing file, not a valid one, so an unusable save can be removed
        // too. The autosave is left out.
        if (g_fe.nav_action == 2 && selected_slot != 0 && g_fe.slot_info[selected_slot].exists)
            fe_confirm(9, selected_slot, "Delete slot %d?", selected_slot);
        draw_thumbnail_panel(selected_slot);
    }
    fe_menu_footer();
    // The top page is checked again so that a page already left in this pass does not cause a
    // second pop.
    if (g_fe.nav_back && fe_top_page() == page) fe_pop_or_leave();
}

void fe_page_versions() {
    if (!g_fe.suite) {
        fe_pop_or_leave();
        return;
    }
    fe_page_header("Select Version", g_fe.running ? "Switching ends the game in progress"
                                                  : "Start Game and Continue use the selected version");
    int count = g_fe.suite->count;
    // A suite with more versions than fe_max_variants shows just the first ones.
    for (int i = 0; i < count && i < fe_max_variants; ++i) {
        const fe_adapter &v = g_fe.suite->variants[i];
        int st = g_fe.rom_status[i];
        const char *value;
        // The active version is judged by whether its ROM is loaded, the others by rom_status: 1
        // is ready, 2 is not set, and other values show as not usable.
        if (i == g_fe.variant)
            value = g_fe.rom_loaded ? "selected" : "selected - no ROM";
        else
            value = st == 1 ? "ready" : st == 2 ? "ROM not set" : "ROM not usable";
        const char *hint = st == 1 ? g_fe.rom_paths[i] : g_fe.rom_messages[i];
        if (!fe_menu_item(v.title, value, nullptr, hint)) continue;
        if (i == g_fe.variant) {
            fe_pop_or_leave();
        } else if (st != 1) {
            // A version without a usable ROM is not switched to. The browser opens for it instead,
            // and reads this target for its title and expected file name.
            g_fe.rom_config_target = i;
            fe_push_page(fe_pg_browser);
            fe_toast("Pick the ROM set for %s", v.title);
        } else if (g_fe.running) {
            fe_confirm(11, i,
                       g_fe.settings.autosave_menu ? "Switch to %s? This game ends and is autosaved first."
                                                   : "Switch to %s? Unsaved progress in this game will be lost.",
                       v.title);
        } else {
            // The switch is immediate because no game is running. The reference v points into the
            // suite's table, not into adapter_copy, which the switch overwrites.
            fe_switch_version(i);
            fe_show_main_menu();
        }
    }
    if (g_fe.running && has_states() &&
        fe_menu_item("Save State First", nullptr, nullptr, "Save this game to a slot before switching.")) {
        fe_push_page(fe_pg_save);
        g_fe.slots_dirty = 1;
    }
    fe_menu_footer();
    if (g_fe.nav_back && fe_top_page() == fe_pg_versions) fe_pop_or_leave();
}

void fe_page_rom_config() {
    if (!g_fe.suite) {
        fe_pop_or_leave();
        return;
    }
    fe_page_header("ROM Configuration", "Each version needs its own ROM set; any configured version runs on its own");
    for (int i = 0; i < g_fe.suite->count && i < fe_max_variants; ++i) {
        // The active version's path lives in rom_path and is copied to rom_paths only when
        // fe_switch_version leaves it, so the array may be out of date for that version.
        const char *path = i == g_fe.variant ? g_fe.rom_path : g_fe.rom_paths[i];
        char value[300];
        std::snprintf(value, sizeof value, "%s%s", path[0] ? fe_path_basename(path) : "not set",
                      g_fe.rom_status[i] == 3 ? "  (not usable)" : "");
        // The hint is the full path when the set is ready, and the status message when it is not.
        const char *hint = g_fe.rom_status[i] == 1 ? path : g_fe.rom_messages[i];
        if (fe_menu_item(g_fe.suite->variants[i].title, value, nullptr, hint)) {
            g_fe.rom_config_target = i;
            fe_push_page(fe_pg_browser);
        }
    }
    fe_menu_footer();
    if (g_fe.nav_back && fe_top_page() == fe_pg_rom_config) fe_pop_or_leave();
}

// For example, "roms" becomes "roms/", while a root keeps its single separator. An empty name
// gives "/".
void fe_folder_label(const char *name, char *out, size_t cap) {
    // A root ("/", or a drive such as C:\ on Windows) already ends in its separator.
    size_t n = std::strlen(name);
    bool ends = n > 0 && (name[n - 1] == '/' || name[n - 1] == '\\');
    std::snprintf(out, cap, "%s%s", name, ends ? "" : "/");
}

void fe_page_file_browser() {
    // The folder is listed on the first pass, when there are no entries. The start is the last
    // folder browsed if it still exists, else the folder of the current ROM, else the user's
    // profile folder.
    if (!g_fe.browse_entries && !g_fe.browse_locations) {
        char start[fe_path_max] = "";
        if (g_fe.browse_folder[0] && fe_is_dir(g_fe.browse_folder))
            fe_copy(start, sizeof start, g_fe.browse_folder);
        else if (g_fe.rom_path[0])
            fe_path_parent(g_fe.rom_path, start, sizeof start);
        if (!start[0] || !fe_is_dir(start)) fe_user_profile_dir(start, sizeof start);
        browse_list(start);
    }
    int target = g_fe.rom_config_target;
    // An index outside the suite falls back to the active version, which keeps variant_desc within
    // its table.
    if (target < 0 || (g_fe.suite && target >= g_fe.suite->count)) target = g_fe.variant;
    const char *hint_name = variant_desc(target).rom_hint;
    if (!hint_name) hint_name = "";
    char title[160];
    if (g_fe.suite)
        std::snprintf(title, sizeof title, "ROM: %s", variant_desc(target).title);
    else
        fe_copy(title, sizeof title, "ROM Selection");
    fe_page_header(title, g_fe.browse_locations ? "Drives and locations" : g_fe.browse_folder);

    // Choices are gathered in these locals and carried out after the rows. browse_list and
    // browse_locations free browse_entries, which the loop below is still reading, so calling them
    // from inside it would leave e pointing at freed memory.
    char chosen[fe_path_max] = "";
    char next_folder[fe_path_max] = "";
    bool go_up = false, go_locations = false, toggle = false;
    // The item call comes first in the condition, so the row is present in the locations view as
    // well, where activating it does nothing.
    if (fe_menu_item(g_fe.browse_locations ? "(locations)" : ".. (parent folder)", nullptr, nullptr,
                     "Go up one level.") &&
        !g_fe.browse_locations) {
        char parent[fe_path_max];
        fe_path_parent(g_fe.browse_folder, parent, sizeof parent);
        // An empty parent, or one equal to the folder itself, means a root has been reached, and
        // the next level up is the list of locations.
        if (!parent[0] || std::strcmp(parent, g_fe.browse_folder) == 0)
            go_locations = true;
        else {
            fe_copy(next_folder, sizeof next_folder, parent);
            go_up = true;
        }
    }
    if (!g_fe.browse_locations) {
        char hint_path[fe_path_max];
        // The tests run from left to right, so this row exists only when the folder holds a file
        // with the expected name.
        if (hint_name[0] && fe_path_join(hint_path, sizeof hint_path, g_fe.browse_folder, hint_name) &&
            fe_is_file(hint_path) && fe_menu_item("Use this folder's ROM", hint_name, nullptr, hint_path))
            fe_copy(chosen, sizeof chosen, hint_path);
        // Here the folder path itself is handed on as the ROM choice, not a file in it.
        if (fe_menu_item("Use this folder", "unzipped set", nullptr,
                         "Use the ROM files in this folder (an unzipped set)."))
            fe_copy(chosen, sizeof chosen, g_fe.browse_folder);
    }
    if (fe_menu_item("Show", g_fe.browse_show_all ? "All files" : "ZIP archives", nullptr,
                     "Toggle between ZIP archives only and every file."))
        toggle = true;
    char label[520];
    for (int i = 0; i < g_fe.browse_count; ++i) {
        const fe_list_entry &e = g_fe.browse_entries[i];
        bool act;
        if (e.is_dir) {
            fe_folder_label(e.name, label, sizeof label);
            act = fe_menu_item(label, "folder", nullptr, nullptr);
        } else {
            bool zip = is_zip_name(e.name);
            // The filter runs before the name comparison, so a file with the expected name but no
            // .zip ending is hidden too unless all files are shown.
            if (!zip && !g_fe.browse_show_all) continue;
            const char *v = std::strcmp(e.name, hint_name) == 0 ? "expected name" : zip ? "zip" : nullptr;
            act = fe_menu_item(e.name, v, nullptr, nullptr);
        }
        if (!act) continue;
        if (e.is_dir) {
            // Entries of the locations list are used as complete paths; entries of a folder are
            // joined to it.
            if (g_fe.browse_locations)
                fe_copy(next_folder, sizeof next_folder, e.name);
            else
                fe_path_join(next_folder, sizeof next_folder, g_fe.browse_folder, e.name);
        } else {
            fe_path_join(chosen, sizeof chosen, g_fe.browse_folder, e.name);
        }
    }
    fe_menu_footer();
    if (toggle) g_fe.browse_show_all = !g_fe.browse_show_all;
    if (go_locations)
        browse_locations();
    else if (next_folder[0] || go_up)
        browse_list(next_folder);
    // Returns as soon as the choice is handed over, so the Back handling below does not also run
    // in this pass.
    if (chosen[0]) {
        fe_rom_chosen(chosen);
        return;
    }
    if (g_fe.nav_back && fe_top_page() == fe_pg_browser) {
        // Freeing the list and clearing both fields makes the next visit list the folder again.
        // browse_folder is kept, so that visit can start in the same place.
        std::free(g_fe.browse_entries);
        g_fe.browse_entries = nullptr;
        g_fe.browse_count = 0;
        g_fe.browse_locations = 0;
        fe_settings_save();
        fe_pop_or_leave();
    }
}

// Replaces the active version in a fixed order: save and stop what belongs to the old one, swap
// the descriptor and path, reset the state tied to the old game, then load the new ROM. It neither
// asks nor autosaves, so callers must settle that first. An index out of range does nothing; the
// active index is not refused and reloads that version.
void fe_switch_version(int index) {
    if (!g_fe.suite || index < 0 || index >= g_fe.suite->count) return;
    // Settings and NVRAM are saved while variant, adapter and rom_path still describe the version
    // being left.
    fe_settings_save();
    fe_nvram_save();
    fe_movie_stop();
    g_fe.movie_label[0] = 0;
    // Must run before adapter_copy is overwritten, since the function pointer belongs to the old
    // descriptor.
    if (g_fe.adapter && g_fe.adapter->unload) g_fe.adapter->unload();
    // Keep the leaving version's path in its own slot before the switch.
    fe_copy(g_fe.rom_paths[g_fe.variant], sizeof g_fe.rom_paths[0], g_fe.rom_path);
    g_fe.variant = index;
    g_fe.rom_loaded = 0;
    g_fe.running = 0;
    // The descriptor is copied, so changes made by a profile stay out of the suite's table, and
    // switching back starts from the unpatched one.
    g_fe.adapter_copy = g_fe.suite->variants[index];
    g_fe.adapter = &g_fe.adapter_copy;
    std::memset(&g_fe.profile, 0, sizeof g_fe.profile);
    fe_profile_apply(nullptr);
    fe_dips_load();
    fe_copy(g_fe.rom_path, sizeof g_fe.rom_path, g_fe.rom_paths[index]);
    // The old rewind data belongs to the previous game. A new buffer is made only when the setting
    // is on.
    fe_rewind_free();
    if (g_fe.settings.rewind) fe_rewind_make();
    fe_release_inputs();
    g_fe.hold_inputs = 1;
    fe_audio_flush();
    for (fe_slot_info &s : g_fe.slot_info) {
        // The texture must go before the memset, which wipes the pointer to it. Until the next
        // scan the cleared slots read as empty, so Continue is disabled.
        if (s.thumbnail) SDL_DestroyTexture(s.thumbnail);
        std::memset(&s, 0, sizeof s);
    }
    g_fe.rom_banner[0] = 0;
    g_fe.slots_dirty = 1;
    if (g_fe.rom_path[0]) {
        char path[fe_path_max];
        // The loader gets a local copy, so its argument does not change if g_fe.rom_path is
        // rewritten during the load.
        fe_copy(path, sizeof path, g_fe.rom_path);
        fe_load_rom(path);
    } else {
        std::snprintf(g_fe.rom_banner, sizeof g_fe.rom_banner, "No ROM set for %s. Open ROM Configuration and pick %s.",
                      g_fe.adapter->title, g_fe.adapter->rom_hint);
    }
    if (g_fe.picture) {
        // Clears four bytes per pixel at the new version's size, for example 320 x 240 x 4 =
        // 307200, so the picture buffer must be at least that large. The upload then removes the
        // old game's last frame from the screen texture.
        std::memset(g_fe.picture, 0, static_cast<size_t>(g_fe.adapter->width) * g_fe.adapter->height * 4);
        fe_upload_picture();
    }
    char title[200];
    fe_window_title(title, sizeof title);
    if (g_fe.window) SDL_SetWindowTitle(g_fe.window, title);
    // The save at the top ran with the old version active; this one runs with the new index and
    // path in place.
    fe_settings_save();
    fe_log("version: %s (%s)", g_fe.adapter->title, g_fe.adapter->id);
    fe_toast("Version: %s", g_fe.adapter->title);
}
