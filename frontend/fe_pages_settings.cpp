// Settings menu pages: display, audio, gameplay DIP switches, extras and about,
// and the window geometry rule they share with the hotkeys.
#include <climits>
#include <cstdio>
#include <cstring>

#include "frontend/fe_api.h"
#include "frontend/fe_draw.h"
#include "frontend/fe_screen.h"
#include "frontend/fe_ui.h"

namespace {

// Each table is indexed by the stored setting, so its order fixes what a saved number means, and
// its length must match the count passed to cycle_item. Entry 0 of mask_names has to stay "Off",
// because the display page tests s.mask != 0 to enable Mask Strength.
const char *const off_on[2] = {"Off", "On"};
const char *const mask_names[4] = {"Off", "Aperture grille", "Shadow mask", "Slot mask"};
const char *const border_names[3] = {"Black", "Gradient wallpaper", "Ambient glow"};
const char *const accent_names[7] = {"Azure", "Amber", "Crimson", "Jade", "Violet", "Silver", "Per profile"};

// Wrapping the index means a stored value outside 0..n-1 still yields a name instead of reading
// past the table.
const char *pick(const char *const *names, int n, int v) { return names[fe_wrap(v, n)]; }

// A toggle item: accept or any step flips the value; returns whether it changed.
bool toggle_item(const char *label, int &v, const char *on_text, const char *off_text, const char *hint,
                 bool enabled = true) {
    int d = 0;
    bool act = fe_menu_item_enabled(label, v ? on_text : off_text, enabled, &d, hint);
    if (act || d) {
        // Direction is ignored, as there are only two states. Any non-zero value becomes 0, and 0
        // becomes 1.
        v = !v;
        return true;
    }
    return false;
}

// A stepped item: accept adds `step`, a step adds `step` times the step.
bool stepped_item(const char *label, const char *value, int &v, int step, int lo, int hi, const char *hint,
                  bool enabled = true) {
    int d = 0;
    bool act = fe_menu_item_enabled(label, value, enabled, &d, hint);
    if (!act && !d) return false;
    // Accept takes precedence over a step and always moves up, stopping at hi rather than
    // wrapping. With a step of 5 and a value of 95, accept gives 100; another accept leaves 100
    // but still returns true, so callers may apply an unchanged value.
    v = fe_step_clamp(v, act ? step : step * d, lo, hi);
    return true;
}

// A cyclic item over n names: accept adds 1, a step adds the step.
bool cycle_item(const char *label, const char *const *names, int n, int &v, const char *hint) {
    int d = 0;
    bool act = fe_menu_item(label, pick(names, n, v), &d, hint);
    if (!act && !d) return false;
    // Unlike stepped_item this runs round: with 7 names, accept on index 6 goes to 0.
    v = fe_step_wrap(v, act ? 1 : d, n);
    return true;
}

// Pages call this last, after their rows have handled input, so a change made in the same frame as
// Back is saved too. Until then an edit lives only in g_fe.settings.
void save_and_pop_on_back() {
    if (!g_fe.nav_back) return;
    fe_settings_save();
    fe_pop_or_leave();
}

} // namespace

// Brings the window into line with g_fe.settings, so callers change the setting first and then
// call this. Without a window it does nothing and the setting simply stays stored.
void fe_apply_window_geometry() {
    if (!g_fe.window) return;
    fe_window_changing();
    const fe_settings &s = g_fe.settings;
    if (s.fullscreen) {
        fe_enter_fullscreen();
        return;
    }
    fe_leave_fullscreen();
    int w, h;
    // The scale is limited only for this computation. s.window_scale keeps the chosen value, so
    // the larger size comes back when a screen can hold it.
    fe_window_content_size(fe_window_fit_scale(s.window_scale), &w, &h);
    // A window that grows from its top-left corner could leave the screen.
    fe_place_window(w, h);
}

void fe_toggle_fullscreen() {
    g_fe.settings.fullscreen = !g_fe.settings.fullscreen;
    fe_apply_window_geometry();
}

void fe_apply_audio_output() {
    fe_open_audio();
    // The device may have just been reopened, so it is paused again while the menu is open;
    // otherwise changing the device or latency there could let the game's sound through. A device
    // id of 0 means none is open.
    if (g_fe.menu_open && g_fe.audio_device) SDL_PauseAudioDevice(g_fe.audio_device, 1);
}

void fe_apply_rewind() {
    // The ring of a running game is emptied and, with rewind on, made anew;
    // a stopped game gets its ring when it next starts.
    if (g_fe.running) fe_rewind_make();
    // Megabytes become bytes by a shift of 20 bits: 16 MB is 16777216. The budget is set even with
    // no game running, and after the ring has been remade.
    fe_rewind_set_budget(static_cast<uint64_t>(g_fe.settings.rewind_mb) << 20);
}

void fe_reset_all_settings() {
    // Every setting takes effect at once, through the steps its own page uses.
    fe_settings_defaults();
    fe_bindings_defaults();
    g_fe.lut_dirty = 1;
    fe_apply_filter();
    fe_apply_vsync();
    fe_apply_window_geometry();
    fe_apply_audio_output();
    fe_apply_rewind();
    fe_settings_save();
    fe_toast("All settings restored");
}

// Before a game texture exists this has no effect; the choice remains in the settings for a later
// call.
void fe_apply_filter() {
    if (g_fe.game_texture)
        SDL_SetTextureScaleMode(g_fe.game_texture, g_fe.settings.filter ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
}

void fe_apply_vsync() {
    if (g_fe.renderer) SDL_RenderSetVSync(g_fe.renderer, g_fe.settings.vsync ? 1 : 0);
}

// Rows are drawn and their input handled in one pass, top to bottom. The value text is formatted
// before its row reads input, so a changed value is shown on the next frame. The buffer v is
// reused, and must be filled right before the row that shows it.
void fe_page_display() {
    fe_settings &s = g_fe.settings;
    fe_page_header("Display", nullptr);
    // A label cut for its value ("Window ...") would leave the row nameless.
    fe_labels_read_whole();
    char v[64];
    if (toggle_item("Mode", s.fullscreen, "Fullscreen", "Windowed", "Borderless fullscreen or a window."))
        fe_apply_window_geometry();
    // A size the screen cannot hold stays chosen, and says what the window is.
    const int fits = fe_window_fit_scale(s.window_scale);
    // With 6 chosen and room for 4, the row reads "6x (4x to fit the screen)". Steps still count
    // from the chosen 6, not from the fitted 4.
    if (fits < s.window_scale)
        std::snprintf(v, sizeof v, "%dx (%dx to fit the screen)", s.window_scale, fits);
    else
        std::snprintf(v, sizeof v, "%dx", s.window_scale);
    if (stepped_item("Window Size", v, s.window_scale, 1, 1, 8,
                     "Initial window size as a multiple of the native height.", !s.fullscreen))
        fe_apply_window_geometry();
    toggle_item("Scaling", s.scale_mode, "Integer", "Fit to screen",
                "Integer keeps every source line the same height (pixel-perfect).");
    toggle_item("Aspect Ratio", s.aspect_mode, "Square pixels", "Original 4:3",
                "4:3 matches the original arcade monitor.");
    if (toggle_item("Filtering", s.filter, "Bilinear (smooth)", "Nearest (sharp)", nullptr)) fe_apply_filter();
    if (toggle_item("VSync", s.vsync, "On", "Off", "Synchronise presentation with the display refresh."))
        fe_apply_vsync();
    toggle_item("Frame Pacing", s.pacing, "Display sync", "Exact game rate",
                "Exact keeps the game's own frame rate; Display sync locks one game frame per refresh when the display "
                "is 59-61 Hz.");
    static const char *const degrees[4] = {"0", "90", "180", "270"};
    // Rotation is held in quarter turns and indexes degrees, so it is wrapped first. The adapter's
    // value is wrapped as well, so that equal angles compare equal.
    int rot = fe_wrap(s.rotation, 4);
    if (rot == fe_wrap(g_fe.adapter->rotation, 4))
        std::snprintf(v, sizeof v, "%s (original)", degrees[rot]);
    else
        fe_copy(v, sizeof v, degrees[rot]);
    int d = 0;
    bool act = fe_menu_item("Rotation", v, &d, "Rotate the picture for rotated or vertical monitors.");
    // The wrapped value is written back only on input; accept on 270 (index 3) returns to 0.
    if (act || d) s.rotation = fe_step_wrap(rot, act ? 1 : d, 4);
    std::snprintf(v, sizeof v, "%d%%", s.scanlines);
    stepped_item("Scanlines", v, s.scanlines, 10, 0, 100, "Darkens every other line of the scaled picture.");
    cycle_item("Phosphor Mask", mask_names, 4, s.mask, "Simulated CRT phosphor pattern.");
    std::snprintf(v, sizeof v, "%d%%", s.mask_strength);
    stepped_item("Mask Strength", v, s.mask_strength, 10, 0, 100, nullptr, s.mask != 0);
    std::snprintf(v, sizeof v, "%d%%", s.brightness);
    // Brightness and gamma are the two rows that must set lut_dirty when they change. Scanlines
    // and mask are only stored in the settings.
    if (stepped_item("Brightness", v, s.brightness, 5, 50, 150, nullptr)) g_fe.lut_dirty = 1;
    // Gamma is stored in hundredths to keep it an integer: 105 is shown as 1.05, and one step of 5
    // is 0.05.
    std::snprintf(v, sizeof v, "%.2f", s.gamma / 100.0);
    if (stepped_item("Gamma", v, s.gamma, 5, 50, 200, nullptr)) g_fe.lut_dirty = 1;
    cycle_item("Background", border_names, 3, s.border, "What fills the space around the picture.");
    cycle_item("Menu Accent", accent_names, 7, s.accent, nullptr);
    if (fe_menu_item("Restore Defaults", nullptr, nullptr, "Reset display settings only.")) {
        // fe_settings_defaults overwrites the whole of g_fe.settings, which s refers to. The
        // user's settings are therefore copied out, the defaults captured, and the user's settings
        // put back, so that only the fields copied below change and audio, controls on other pages
        // and the like survive.
        fe_settings keep = s;
        fe_settings_defaults();
        fe_settings def = s;
        s = keep;
        s.fullscreen = def.fullscreen;
        s.window_scale = def.window_scale;
        s.scale_mode = def.scale_mode;
        s.aspect_mode = def.aspect_mode;
        s.filter = def.filter;
        s.vsync = def.vsync;
        s.pacing = def.pacing;
        s.scanlines = def.scanlines;
        s.mask = def.mask;
        s.mask_strength = def.mask_strength;
        s.brightness = def.brightness;
        s.gamma = def.gamma;
        s.border = def.border;
        s.rotation = def.rotation;
        // The assignments above bypass the rows and their apply calls, so each setting with an
        // effect outside the struct has to be applied here.
        g_fe.lut_dirty = 1;
        fe_apply_filter();
        fe_apply_vsync();
        fe_apply_window_geometry();
        fe_toast("Display settings restored");
    }
    fe_menu_footer();
    if (g_fe.running) {
        // The preview takes the space right of 52% of the width: an output 1920 wide gives x =
        // 998. It is left out when that strip is too narrow or the list reaches into it.
        int x = g_fe.output_w * 52 / 100;
        int w2 = g_fe.output_w - x - fe_u(48);
        if (w2 > fe_u(200) && fe_beside_the_list(x)) {
            int top = fe_u(150) + fe_list_pushed();
            SDL_Rect vp{x, top, w2, g_fe.output_h - (top + fe_u(120))};
            // The viewport makes fe_draw_picture draw relative to the preview's corner and clips
            // it there. It must be reset to null afterwards, or everything drawn later would be
            // shifted and clipped as well.
            SDL_RenderSetViewport(g_fe.renderer, &vp);
            fe_draw_picture(vp.w, vp.h, false);
            SDL_RenderSetViewport(g_fe.renderer, nullptr);
        }
    }
    save_and_pop_on_back();
}

void fe_page_audio() {
    fe_settings &s = g_fe.settings;
    fe_page_header("Audio", nullptr);
    char v[300];
    std::snprintf(v, sizeof v, "%d%%", s.volume);
    stepped_item("Master Volume", v, s.volume, 5, 0, 100, nullptr);
    toggle_item("Mute", s.mute, "On", "Off", nullptr);
    // SDL returns a negative count when it cannot list the devices; that is treated as none, which
    // disables the Output Device row.
    int n = SDL_GetNumAudioDevices(0);
    if (n < 0) n = 0;
    // The device is stored by name because SDL's indices can change as devices come and go. If the
    // name is not found, current stays -1 and the row shows "System default", while the stored
    // name is kept until the user steps the row.
    int current = -1;
    for (int i = 0; i < n; ++i) {
        const char *name = SDL_GetAudioDeviceName(i, 0);
        if (name && std::strcmp(name, s.device) == 0) current = i;
    }
    const char *shown = current >= 0 ? SDL_GetAudioDeviceName(current, 0) : nullptr;
    int d = 0;
    bool act = fe_menu_item_enabled("Output Device", shown ? shown : "System default", n > 0, &d,
                                    "Changes take effect immediately.");
    if ((act || d) && n > 0) {
        // Cycle over System default (-1) and devices 0..n-1.
        int next = fe_wrap(current + 1 + (act ? 1 : d), n + 1) - 1;
        const char *name = next >= 0 ? SDL_GetAudioDeviceName(next, 0) : "";
        fe_copy(s.device, sizeof s.device, name ? name : "");
        fe_apply_audio_output();
    }
    std::snprintf(v, sizeof v, "%d ms", s.latency_ms);
    // Steps of 8 from 16 reach 248, and the next one is clamped to 250; stepping down from there
    // gives 242. Each change reopens the output.
    if (stepped_item("Latency Target", v, s.latency_ms, 8, 16, 250,
                     "Lower is more responsive; raise it only if you hear crackling."))
        fe_apply_audio_output();
    // Adding 0.5 rounds the rate to the nearest whole number, where the cast alone would cut it
    // off.
    std::snprintf(v, sizeof v, "%d Hz -> %d Hz", static_cast<int>(g_fe.adapter->sample_rate + 0.5),
                  g_fe.audio_spec.freq);
    fe_menu_item_enabled("Output Format", v, false, nullptr,
                         "The game's sound chip runs at its native rate and is resampled to the device.");
    std::snprintf(v, sizeof v, "%d underruns, %d drops", static_cast<int>(g_fe.audio_underruns),
                  static_cast<int>(g_fe.audio_drops));
    fe_menu_item_enabled("Diagnostics", v, false, nullptr,
                         "Counts since start. Non-zero values point to a timing problem; see the log.");
    fe_menu_item_enabled("Music / Effects Volume", "Not exposed", false, nullptr,
                         "The board mixes music and effects on one chip, so separate levels are not available.");
    fe_menu_footer();
    save_and_pop_on_back();
}

// The rows come from the adapter's table, each one editing the bits under its mask in one of four
// switch words. Several rows can share a word, so every write has to preserve the bits outside the
// row's own mask.
void fe_page_gameplay() {
    const fe_adapter *ad = g_fe.adapter;
    fe_page_header("Gameplay", "Cabinet DIP switches - applied when the game is next started or restarted");
    for (uint32_t r = 0; r < ad->dip_count; ++r) {
        const fe_dip_def &row = ad->dips[r];
        // The bank indexes settings.dips, so a row outside 0..3 is skipped here and again in
        // Restore Defaults.
        if (row.bank < 0 || row.bank >= 4) continue;
        int count = row.option_count < 0 ? 0 : row.option_count > 20 ? 20 : row.option_count;
        uint16_t &word = g_fe.settings.dips[row.bank];
        // If no option matches the current bits, the first one is shown and stepping starts from
        // it. If several match, the last wins.
        int cur = 0;
        for (int k = 0; k < count; ++k)
            if (row.options[k].value == (word & row.mask)) cur = k;
        int d = 0;
        bool act = fe_menu_item(row.label, count ? row.options[cur].label : "", &d, nullptr);
        if ((act || d) && count > 0) {
            int next = fe_step_wrap(cur, act ? 1 : d, count);
            // Only the masked bits are replaced. With word 0xFF, mask 0x0C and option value 0x04,
            // 0xFF & ~0x0C is 0xF3, and the result is 0xF7.
            word = static_cast<uint16_t>((word & ~row.mask) | (row.options[next].value & row.mask));
        }
    }
    if (fe_menu_item("Restore Defaults", nullptr, nullptr, nullptr))
        for (uint32_t r = 0; r < ad->dip_count; ++r) {
            const fe_dip_def &row = ad->dips[r];
            if (row.bank < 0 || row.bank >= 4) continue;
            uint16_t &word = g_fe.settings.dips[row.bank];
            word = static_cast<uint16_t>((word & ~row.mask) | (row.default_value & row.mask));
        }
    // The running test comes first, so the row is not even drawn without a game. Accepting it only
    // opens the confirmation.
    if (g_fe.running && fe_menu_item("Restart Now to Apply", nullptr, nullptr, nullptr))
        fe_confirm(3, 0, "Restart the game with the new switch settings? Unsaved progress will be lost.");
    fe_menu_footer();
    save_and_pop_on_back();
}

void fe_page_extras() {
    fe_settings &s = g_fe.settings;
    fe_page_header("Extras", nullptr);
    bool rewind_ok = g_fe.features[fe_feat_rewind] != 0;
    int d = 0;
    bool act = fe_menu_item_enabled("Rewind", rewind_ok ? off_on[s.rewind ? 1 : 0] : "Unsupported", rewind_ok, &d,
                                    "Hold the Rewind hotkey (Backspace) to step back in time.");
    if (act || d) {
        s.rewind = !s.rewind;
        // This runs for both directions, because turning rewind off must also empty the ring of a
        // running game.
        fe_apply_rewind();
    }
    char v[300];
    std::snprintf(v, sizeof v, "%d MB", s.rewind_mb);
    // Only the budget is passed on. Calling fe_apply_rewind here would empty the running game's
    // history at every step.
    if (stepped_item("Rewind Memory Limit", v, s.rewind_mb, 16, 16, 512,
                     "Older history is discarded beyond this budget.", s.rewind != 0))
        fe_rewind_set_budget(static_cast<uint64_t>(s.rewind_mb) << 20);
    if (g_fe.rewind.entries) {
        // Each entry counts as four frames: 900 entries at 60 frames per second are 3600 / 60 = 60
        // seconds. A rate of zero or less shows 0 instead of dividing by it.
        double secs = g_fe.adapter->frame_rate > 0 ? g_fe.rewind.count * 4 / g_fe.adapter->frame_rate : 0.0;
        std::snprintf(v, sizeof v, "%.1f s, %.1f MB", secs, static_cast<double>(g_fe.rewind.total_bytes) / 1048576.0);
        fe_menu_item_enabled("Rewind History", v, false, nullptr, nullptr);
    }
    toggle_item("Autosave on Exit", s.autosave_exit, "On", "Off", nullptr);
    toggle_item("Autosave on Main Menu", s.autosave_menu, "On", "Off", nullptr);
    toggle_item("Pause When Unfocused", s.pause_on_focus_loss, "On", "Off", nullptr);
    // Read once, so the recording row and the Play Latest Movie row both use the state from before
    // this frame's input.
    bool recording = g_fe.movie_file != nullptr;
    if (!recording) {
        if (fe_menu_item_enabled("Record Input Movie", nullptr, g_fe.running && g_fe.features[fe_feat_input_movies],
                                 nullptr, "Records your inputs from the current moment; replays exactly.")) {
            fe_movie_record();
            fe_close_menu();
        }
    } else if (fe_menu_item("Stop Recording", nullptr, nullptr, g_fe.movie_label)) {
        fe_movie_stop();
        // The label doubles as the hint of the Stop Recording row, so it is cleared only after
        // that row has been drawn and the movie stopped.
        g_fe.movie_label[0] = 0;
    }
    if (fe_menu_item_enabled("Play Latest Movie", nullptr, g_fe.rom_loaded && !recording, nullptr,
                             "Loads the movie's starting point and replays its inputs.")) {
        // A running game would be replaced, so the user is asked first. With no game running the
        // movie starts directly, and the menu closes only if that succeeded.
        if (g_fe.running)
            fe_confirm(0, 99, "Play the latest movie? Unsaved progress will be lost.");
        else if (fe_movie_play_latest())
            fe_close_menu();
    }
    if (fe_menu_item_enabled("Take Screenshot", nullptr, g_fe.running != 0, nullptr, g_fe.screenshots_dir))
        fe_screenshot();
    fe_menu_item_enabled("Data Folder", g_fe.data_dir, false, nullptr,
                         "Settings, save states, screenshots, movies and the log live here.");
    if (fe_menu_item("Reset All Settings", nullptr, nullptr,
                     "Restores every setting and mapping. Save states are kept."))
        fe_confirm(7, 0, "Reset all settings and controls to defaults? Save states are kept.");
    fe_menu_footer();
    save_and_pop_on_back();
}

namespace {

// The about page's lines, laid out from the top of its column: a window too
// short for all of them shows them from row `first` and scrolls.
struct about_row {
    // Points into the source text and is not terminated at n bytes. The source must outlive the
    // column, and drawing has to cut the text at n.
    const char *text;
    int n, y, size;
    uint32_t colour;
};
struct about_column {
    about_row rows[256];
    // The wrap callback receives only text and position, so about_lines leaves the size and colour
    // for the next rows here.
    int count, size;
    uint32_t colour;
};

void about_row_cb(void *ctx, const char *line, const char *start, int y) {
    about_column &c = *static_cast<about_column *>(ctx);
    // Once the 256 rows are used up, further lines are dropped while the wrapping goes on and
    // still returns its end position.
    if (c.count < static_cast<int>(sizeof c.rows / sizeof c.rows[0]))
        c.rows[c.count++] = {start, static_cast<int>(std::strlen(line)), y, c.size, c.colour};
}

// Lays out text in lines from y, as fe_draw_wrapped would draw them; returns
// the position after the last.
int about_lines(about_column &c, const char *text, size_t len, int y, int size, int step, int bottom, uint32_t colour) {
    c.size = size;
    c.colour = colour;
    // The width leaves a margin of 40 units on both sides, matching the x at which the page draws
    // its rows.
    return fe_wrap_lines(text, len, y, size, g_fe.output_w - 2 * fe_u(40), step, bottom, about_row_cb, &c);
}

// The row's bottom when row `first` stands at the column's top.
int about_row_bottom(const about_column &c, int r, int first) {
    // Rows keep their unscrolled y, and the distance from row 0 to row `first` is taken off. With
    // row 0 at 160, `first` at 250 and row r at 310 with a height of 30, the bottom is 310 - 90 +
    // 30 = 250.
    return c.rows[r].y - (c.rows[first].y - c.rows[0].y) + fe_line_height(c.rows[r].size);
}

} // namespace

// Each frame lays out all the text into a column of rows first, then works out the scroll limits
// from it, and only then draws. Limits and drawing share about_row_bottom, so they agree on which
// rows fit.
void fe_page_about() {
    SDL_Renderer *rd = g_fe.renderer;
    fe_page_header("About", nullptr);
    about_column col;
    col.count = 0;
    int y = fe_u(160), step = fe_text_len(30, 21);
    const char *texts[2] = {g_fe.suite ? g_fe.suite->about : nullptr, g_fe.adapter->full_title};
    for (const char *t : texts) {
        if (!t) continue;
        while (*t) {
            size_t len = std::strcspn(t, "\n");
            // A line wider than the output continues on the next one.
            int next =
                about_lines(col, t, len < 255 ? len : 255, y, fe_text_u(21), step, INT_MAX, fe_rgba(206, 210, 220));
            // An empty line may lay out nothing, so y is moved on by at least one step to keep the
            // gap between paragraphs.
            y = next > y ? next : y + step;
            t += len;
            if (*t == '\n') ++t;
        }
        y += fe_text_len(10, 21);
    }
    // The small print below, each part at its place unless the one before
    // it took more lines than that leaves room for.
    uint32_t dim = fe_rgba(140, 146, 160);
    // The rows keep pointers into these buffers, so they must stay in scope and unchanged until
    // the drawing loop at the end.
    char folder[fe_path_max + 32], sdl[160], profile[64];
    std::snprintf(folder, sizeof folder, "Data folder: %s", g_fe.data_dir);
    SDL_version ver;
    SDL_GetVersion(&ver);
    SDL_RendererInfo info;
    const char *rname = rd && SDL_GetRendererInfo(rd, &info) == 0 && info.name ? info.name : "SDL_Renderer";
    std::snprintf(sdl, sizeof sdl, "SDL %d.%d.%d   Renderer: %s", ver.major, ver.minor, ver.patch, rname);
    std::snprintf(profile, sizeof profile, "Profile: %s",
                  g_fe.profile.loaded ? g_fe.profile.id : "none (adapter defaults)");
    struct small_part {
        const char *text;
        // Offsets are measured from the end of the main text, in the units of size 18 text.
        int at, size, step, until; // until: where its lines stop (0: nowhere)
    };
    const small_part parts[4] = {
        {folder, 16, 18, 24, 40},
        {sdl, 44, 18, 24, 0},
        {profile, 72, 18, 24, 0},
        {g_fe.feature_summary, 100, 16, 22, 0},
    };
    int end = y;
    for (const small_part &p : parts) {
        int at = y + fe_text_len(p.at, 18), line_step = fe_text_len(p.step, p.size);
        int bottom = p.until ? y + fe_text_len(p.until, 18) : INT_MAX;
        // A part due at 44 whose predecessor ended at 50 starts at 50 instead. A limited part has
        // its bottom moved by the same amount, so it keeps its room; without a limit, bottom is
        // INT_MAX and adding to it would overflow.
        if (at < end) {
            if (p.until) bottom += end - at;
            at = end;
        }
        end = about_lines(col, p.text, std::strlen(p.text), at, fe_text_u(p.size), line_step, bottom, dim);
    }
    // Up, Down and the wheel move by a line, the page keys by what the
    // window shows; the column stops at its ends.
    int top = fe_u(160), bottom = g_fe.output_h - fe_u(40), last = col.count - 1;
    // The furthest scroll position is the smallest first row from which the last row still fits.
    // If 20 of 30 equal rows fit, most is 10. With no rows, last is -1 and most stays 0.
    int most = 0;
    while (most < last && about_row_bottom(col, last, most) > bottom) ++most;
    // A reference into g_fe, so the position persists between frames.
    int &first = g_fe.page_scroll[fe_pg_about];
    if (first > most) first = most; // the window grew
    auto shown_from = [&](int f) {
        int k = f;
        while (k <= last && about_row_bottom(col, k, f) <= bottom) ++k;
        // At least 1, so that the page keys still move when the window cannot hold even one row.
        return k - f > 1 ? k - f : 1;
    };
    // A positive wheel value scrolls up. All movement is summed first and clamped once below, so
    // keys and wheel can act in the same frame.
    int s = first - g_fe.mouse_wheel, page = shown_from(first);
    if (g_fe.nav_up) s -= 1;
    if (g_fe.nav_down) s += 1;
    if (g_fe.nav_page_up) s -= page;
    if (g_fe.nav_page_down) s += page;
    first = fe_step_clamp(s, 0, 0, most);
    int shift = col.count ? col.rows[first].y - col.rows[0].y : 0;
    char line[200];
    for (int r = first; r <= last && about_row_bottom(col, r, first) <= bottom; ++r) {
        const about_row &row = col.rows[r];
        // Copies out just this row's n bytes, since the source text runs on past the end of the
        // line.
        std::snprintf(line, sizeof line, "%.*s", row.n, row.text);
        fe_draw_text(rd, line, fe_u(40), row.y - shift, row.size, row.colour, 0);
    }
    if (most > 0) fe_draw_scroll_track(top, bottom, first, shown_from(first), col.count);
    fe_menu_footer();
    // Nothing on this page can be edited, so it leaves without saving, and accept works like Back.
    if (g_fe.nav_accept || g_fe.nav_back) fe_pop_or_leave();
}
