// ROM-set search in the usual places, per-version status, loading and chosen or dropped sets.
#include <cstdlib>
#include <cstring>

#include "frontend/fe_api.h"
#include "frontend/fe_ui.h"
#include "platform/files.h"

namespace {

// Appends one component; false when it does not fit.
bool push_component(char *out, size_t cap, size_t *len, const char *name, size_t n) {
    // The 1 stands for the slash and the equal case is refused to leave room for the NUL. With cap
    // 8 and "/abc" held (len 4), a two-letter name makes 7 and fits, a three-letter one makes 8
    // and does not.
    if (*len + 1 + n >= cap) return false;
    // After a link to the root has been followed, out is "/" already and a second slash must not
    // be added.
    if (*len == 0 || out[*len - 1] != '/') out[(*len)++] = '/';
    std::memcpy(out + *len, name, n);
    *len += n;
    out[*len] = 0;
    return true;
}

// Collapses "//", "." and ".." of an absolute path. A ".." after a symbolic
// link leaves the link's target, as the file system does, so the folder part
// is replaced by that target first.
bool normalise_absolute(const char *path, char *out, size_t cap, int depth) {
    // The depth limit ends a chain of links that lead to each other; a cap of 2 is the least that
    // holds "/" and its NUL.
    if (depth > 8 || cap < 2 || path[0] != '/') return false;
    size_t len = 0;
    out[0] = 0;
    for (const char *p = path;;) {
        while (*p == '/') p++;
        if (!*p) break;
        size_t n = std::strcspn(p, "/");
        if (n == 2 && p[0] == '.' && p[1] == '.') {
            std::string target;
            if (len > 0 && plat::link_target(out, target) && target != out) {
                // The target is normalised straight into out, replacing the folder read so far, so
                // len has to be measured again afterwards. Only a folder followed by ".." is
                // resolved this way; other links keep their own names in the result.
                if (target[0] != '/' || !normalise_absolute(target.c_str(), out, cap, depth + 1)) return false;
                len = std::strlen(out);
            }
            // Drops the last component: "/a/b" becomes "/a" and "/a" becomes empty, which stands
            // for the root until the end. A ".." at the root finds no slash and stays there.
            char *slash = std::strrchr(out, '/');
            len = slash ? size_t(slash - out) : 0;
            out[len] = 0;
        } else if (!(n == 1 && p[0] == '.') && !push_component(out, cap, &len, p, n)) {
            return false;
        }
        p += n;
    }
    if (len == 0) {
        out[0] = '/';
        out[1] = 0;
    }
    return true;
}

} // namespace

// Returns 1 with the result in out, or 0 with out untouched for a null, empty or too long path.
// The result is built in a local buffer first, so path and out may be the same memory.
int fe_path_absolute(const char *path, char *out, size_t cap) {
    if (!path || !*path) return 0;
    char joined[fe_path_max];
    const char *abs = path;
    if (path[0] != '/') {
        char cwd[fe_path_max];
        if (!fe_working_folder(cwd, sizeof cwd) || !fe_path_join(joined, sizeof joined, cwd, path)) return 0;
        abs = joined;
    }
    char normal[fe_path_max];
    if (!normalise_absolute(abs, normal, sizeof normal, 0) || std::strlen(normal) >= cap) return 0;
    std::memcpy(out, normal, std::strlen(normal) + 1);
    return 1;
}

// The form a path is stored in: absolute and normalised, so that a start from
// another folder still finds it; as given when that form cannot be made.
static void store_path(char *dst, const char *path) {
    if (!fe_path_absolute(path, dst, fe_path_max)) fe_copy(dst, fe_path_max, path);
}

// path is both input and result and must hold fe_path_max bytes. A path that still names a file or
// folder wins over the search; if nothing is found it keeps its old text. The first hit ends the
// search, so the order of the places below is their priority.
void fe_rom_search(const char *rom_hint, char *path) {
    if (path[0] && (fe_is_file(path) || fe_is_dir(path))) return;
    if (!rom_hint || !*rom_hint) return;
    char cand[fe_path_max], dir[fe_path_max], home[fe_path_max];
    auto hit = [&](const char *p) {
        if (!fe_is_file(p)) return false;
        store_path(path, p);
        fe_log("found %s at %s", rom_hint, path);
        return true;
    };
    const char *exe = fe_exe_dir();
    if (exe && *exe && fe_path_join(cand, sizeof cand, exe, rom_hint) && hit(cand)) return;
    if (g_fe.data_dir[0]) {
        if (fe_path_join(cand, sizeof cand, g_fe.data_dir, rom_hint) && hit(cand)) return;
        if (fe_path_join(dir, sizeof dir, g_fe.data_dir, "roms") && fe_path_join(cand, sizeof cand, dir, rom_hint) &&
            hit(cand))
            return;
    }
    if (fe_user_profile_dir(home, sizeof home)) {
        static const char *const subs[] = {"Downloads", "roms"};
        for (const char *sub : subs)
            if (fe_path_join(dir, sizeof dir, home, sub) && fe_path_join(cand, sizeof cand, dir, rom_hint) && hit(cand))
                return;
    }
    // Last of all the hint is tried as it stands, which for a bare name means the working folder;
    // store_path then makes it absolute.
    hit(rom_hint);
}

// Sets one version's status and message: 2 without a path, 1 for a usable set, 3 for a refused
// one, whose message is what verify_rom_set wrote.
static void rom_status_of(int v) {
    const fe_adapter *a = v == g_fe.variant ? g_fe.adapter : &g_fe.suite->variants[v];
    char *msg = g_fe.rom_messages[v];
    msg[0] = 0;
    if (!g_fe.rom_paths[v][0]) {
        g_fe.rom_status[v] = 2;
        fe_format(msg, 300, "No ROM set configured (expected %s).", a->rom_hint);
    } else if (v == g_fe.variant && g_fe.rom_loaded) {
        // A set that is loaded has already been accepted by the adapter, so its files are not
        // verified again.
        g_fe.rom_status[v] = 1;
    } else if (a->verify_rom_set && a->verify_rom_set(g_fe.rom_paths[v], msg, 300)) {
        g_fe.rom_status[v] = 1;
    } else {
        g_fe.rom_status[v] = 3;
    }
}

void fe_rom_status() {
    // rom_path is what counts for the active version; its row is only a copy and is refreshed
    // before it is judged.
    fe_copy(g_fe.rom_paths[g_fe.variant], fe_path_max, g_fe.rom_path);
    int n = g_fe.suite ? g_fe.suite->count : 0;
    for (int v = 0; v < n && v < fe_max_variants; v++) rom_status_of(v);
}

// After a load the active version's row tells what now holds, whatever page shows it next.
static int active_row_after_load(int loaded) {
    if (g_fe.suite && g_fe.variant >= 0 && g_fe.variant < g_fe.suite->count && g_fe.variant < fe_max_variants) {
        fe_copy(g_fe.rom_paths[g_fe.variant], fe_path_max, g_fe.rom_path);
        rom_status_of(g_fe.variant);
    }
    return loaded;
}

// Unloads the current set, then tries the new one, so a refusal leaves no game loaded. Returns 1
// only when the new set runs; otherwise rom_banner holds the reason.
int fe_load_rom(const char *path) {
    char p[fe_path_max];
    // A private copy, because path may point into g_fe, whose path buffers are rewritten below.
    fe_copy(p, sizeof p, path ? path : "");
    g_fe.running = 0;
    fe_movie_stop(); // a movie cannot continue on another board
    // Must come before unload, while the old set is still loaded.
    fe_nvram_save();
    if (g_fe.adapter->unload) g_fe.adapter->unload();
    g_fe.rom_loaded = 0;
    if (!p[0]) {
        fe_copy(g_fe.rom_banner, sizeof g_fe.rom_banner, "No ROM selected.");
        return active_row_after_load(0);
    }
    // A refused set leaves rom_path, and so the stored path, as it was.
    char err[512] = "";
    if (!g_fe.adapter->load_and_start || !g_fe.adapter->load_and_start(p, err, sizeof err)) {
        fe_copy(g_fe.rom_banner, sizeof g_fe.rom_banner, err);
        fe_log("ROM %s rejected: %s", p, err);
        return active_row_after_load(0);
    }
    store_path(g_fe.rom_path, p);
    g_fe.rom_banner[0] = 0;
    g_fe.rom_loaded = 1;
    const fe_adapter *a = g_fe.adapter;
    uint32_t fp = a->rom_fingerprint ? a->rom_fingerprint() : 0;
    if (a->nvram_load) {
        char name[96], nv[fe_path_max];
        // The fingerprint in the name keeps the NVRAM of different sets of one version apart:
        // 0x1A2B gives "<id>-00001A2B.nv".
        fe_format(name, sizeof name, "%s-%08X.nv", a->id, fp);
        size_t size = 0;
        uint8_t *data = fe_path_join(nv, sizeof nv, g_fe.nvram_dir, name) ? fe_read_file(nv, &size) : nullptr;
        if (data) {
            if (a->nvram_load(data, size))
                fe_log("NVRAM restored from %s", nv);
            else
                fe_log("NVRAM file %s ignored (unexpected size %zu)", nv, size);
            // The buffer goes away here whether or not it was accepted, so nvram_load must not
            // keep the pointer.
            std::free(data);
        }
    }
    g_fe.slots_dirty = 1;
    fe_log("ROM loaded: %s (fingerprint %08X)", g_fe.rom_path, fp);
    return active_row_after_load(1);
}

// Drops the browser's listing, with pointer and count reset together so that nothing reads the
// freed entries, and goes back one page.
static void after_choice() {
    std::free(g_fe.browse_entries);
    g_fe.browse_entries = nullptr;
    g_fe.browse_count = 0;
    if (g_fe.page_depth > 0) g_fe.page_depth--;
    g_fe.page_opened_at = fe_now();
    g_fe.highlight_y = -1;
}

void fe_rom_chosen(const char *path) {
    int target = g_fe.rom_config_target;
    // Without a suite, or with a target outside it, the choice goes to the active version.
    bool active = target == g_fe.variant || !g_fe.suite || target < 0 || target >= g_fe.suite->count;
    const fe_adapter *a = active ? g_fe.adapter : &g_fe.suite->variants[target];
    const char *last = fe_path_basename(path);
    char err[512] = "";
    if (!fe_path_is_storable(path)) {
        fe_report_error("ROM not usable", "%s\n\n%s\n\nExpected: %s (unmodified set).", last,
                        "The path holds a line break.", a->rom_hint);
        return;
    }
    // Verified before anything is unloaded, so a wrong file does not cost the player the running
    // game.
    if (!a->verify_rom_set || !a->verify_rom_set(path, err, sizeof err)) {
        fe_report_error("ROM not usable", "%s\n\n%s\n\nExpected: %s (unmodified set).", last, err, a->rom_hint);
        return;
    }
    if (active && g_fe.running) {
        // Nothing is changed yet: the path waits in dialog_path for the answer, and the browser
        // page stays beneath the dialog.
        fe_copy(g_fe.dialog_path, sizeof g_fe.dialog_path, path);
        fe_confirm(10, 0, "Switch to %s? The current game will end.", last);
        return;
    }
    if (active) {
        if (!fe_load_rom(path)) {
            fe_report_error("ROM not usable", "%s", g_fe.rom_banner);
            return;
        }
        // Has to follow the load, which set rom_path; the save copies that into the active
        // version's row.
        fe_settings_save();
        fe_toast("ROM ready: %s", last);
    } else {
        // For another version only its stored path changes, and the game in play is left alone.
        // fe_rom_status then refreshes the rows of the versions.
        store_path(g_fe.rom_paths[target], path);
        fe_settings_save();
        fe_rom_status();
        fe_toast("%s: %s ready", a->title, last);
    }
    after_choice();
}
