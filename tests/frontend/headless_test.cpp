// Headless runs with SDL's dummy video and audio drivers over the fake suite: start-up with
// and without a ROM, --frames/--screenshot, --state, slots, rewind, movies, a dropped
// file, controller hot-plug and quitting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <png.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "frontend/fe_draw.h"
#include "frontend/fe_screen.h"
#include "frontend/fe_ui.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "tests/frontend/fe_test_util.h"

// A window manager's frame that SDL does not know (none yet just after full
// screen): SDL on X places the window again whenever its least size is set,
// by the frame it knows, and the manager puts the frame where the window was
// asked to go, so the window lands this much lower and to the right. 0 x 0:
// a window system that moves nothing. The test binary is linked with every
// call of SDL_SetWindowMinimumSize sent here.
static SDL_Point g_frame_unknown_to_sdl;
extern "C" void __real_SDL_SetWindowMinimumSize(SDL_Window *window, int min_w, int min_h);
extern "C" void __wrap_SDL_SetWindowMinimumSize(SDL_Window *window, int min_w, int min_h) {
    __real_SDL_SetWindowMinimumSize(window, min_w, min_h);
    if (!g_frame_unknown_to_sdl.x && !g_frame_unknown_to_sdl.y) return;
    int x = 0, y = 0;
    SDL_GetWindowPosition(window, &x, &y);
    SDL_SetWindowPosition(window, x + g_frame_unknown_to_sdl.x, y + g_frame_unknown_to_sdl.y);
}

// How the windows of a start came into sight: how many were made, how many
// of them were shown as they were made, and how the first one shown looked
// just before it was. The test binary is linked with every call of
// SDL_CreateWindow and SDL_ShowWindow sent here.
struct window_sights {
    int made = 0, shown_when_made = 0, shows = 0;
    Uint32 flags = 0; // of the first window shown, and its place and size
    SDL_Rect box{};
    // How often the window system was asked to show a window full screen,
    // and the flags the window had the first time.
    int fullscreen_asks = 0;
    Uint32 flags_when_asked = 0;
};
static window_sights g_sights;
extern "C" SDL_Window *__real_SDL_CreateWindow(const char *title, int x, int y, int w, int h, Uint32 flags);
extern "C" SDL_Window *__wrap_SDL_CreateWindow(const char *title, int x, int y, int w, int h, Uint32 flags) {
    SDL_Window *window = __real_SDL_CreateWindow(title, x, y, w, h, flags);
    g_sights.made++;
    if (window && (SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN)) g_sights.shown_when_made++;
    return window;
}
extern "C" void __real_SDL_ShowWindow(SDL_Window *window);
extern "C" void __wrap_SDL_ShowWindow(SDL_Window *window) {
    if (window && !(SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN) && g_sights.shows++ == 0) {
        g_sights.flags = SDL_GetWindowFlags(window);
        SDL_GetWindowPosition(window, &g_sights.box.x, &g_sights.box.y);
        SDL_GetWindowSize(window, &g_sights.box.w, &g_sights.box.h);
    }
    __real_SDL_ShowWindow(window);
}
// The frontend's own call that asks the window system (on X, the window
// manager) to show the window full screen, where the dummy driver has none.
extern "C" void __real__Z38fe_window_system_fullscreen_when_shownP10SDL_Window(SDL_Window *window);
extern "C" void __wrap__Z38fe_window_system_fullscreen_when_shownP10SDL_Window(SDL_Window *window) {
    if (g_sights.fullscreen_asks++ == 0) g_sights.flags_when_asked = window ? SDL_GetWindowFlags(window) : 0;
    __real__Z38fe_window_system_fullscreen_when_shownP10SDL_Window(window);
}

// The user database as a start sees it: while set, the user's home is this
// folder (a test's own, not the home of whoever runs the tests). The test
// binary is linked with every call of getpwuid sent here.
static std::string g_database_home;
extern "C" struct passwd *__real_getpwuid(uid_t uid);
extern "C" struct passwd *__wrap_getpwuid(uid_t uid) {
    if (g_database_home.empty()) return __real_getpwuid(uid);
    static struct passwd user;
    static char name[] = "player";
    user = {};
    user.pw_name = name;
    user.pw_uid = uid;
    user.pw_dir = g_database_home.data();
    return &user;
}

// What each present showed while a test watches them: whether the window
// was shown, whether the whole of the renderer's output was black, and the
// sizes of that output, of its viewport and of the window. The test binary
// is linked with every call of SDL_RenderPresent sent here.
struct present_seen {
    bool shown = false, black = false;
    SDL_Point output{}, viewport{}, window{};
};
static bool g_watch_presents;
static std::vector<present_seen> g_presents;
extern "C" void __real_SDL_RenderPresent(SDL_Renderer *renderer);
extern "C" void __wrap_SDL_RenderPresent(SDL_Renderer *renderer) {
    SDL_Window *window = renderer ? SDL_RenderGetWindow(renderer) : nullptr;
    if (g_watch_presents && window) {
        present_seen p;
        p.shown = (SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN) != 0;
        SDL_GetRendererOutputSize(renderer, &p.output.x, &p.output.y);
        SDL_Rect vp{};
        SDL_RenderGetViewport(renderer, &vp);
        p.viewport = {vp.w, vp.h};
        SDL_GetWindowSize(window, &p.window.x, &p.window.y);
        std::vector<uint32_t> pixels(size_t(p.output.x) * size_t(p.output.y));
        const SDL_Rect all{0, 0, p.output.x, p.output.y};
        p.black = !pixels.empty() &&
                  SDL_RenderReadPixels(renderer, &all, SDL_PIXELFORMAT_ARGB8888, pixels.data(), p.output.x * 4) == 0 &&
                  std::all_of(pixels.begin(), pixels.end(), [](uint32_t c) { return (c & 0xffffff) == 0; });
        g_presents.push_back(p);
    }
    __real_SDL_RenderPresent(renderer);
}

// Textures made in a shown window before anything was presented in it,
// while a test watches: the start-up went on with the window showing
// nothing of its own. The test binary is linked with every call of
// SDL_CreateTexture sent here.
static int g_textures_before_a_picture;
extern "C" SDL_Texture *__real_SDL_CreateTexture(SDL_Renderer *renderer, Uint32 format, int access, int w, int h);
extern "C" SDL_Texture *__wrap_SDL_CreateTexture(SDL_Renderer *renderer, Uint32 format, int access, int w, int h) {
    SDL_Window *window = renderer ? SDL_RenderGetWindow(renderer) : nullptr;
    if (g_watch_presents && window && (SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN) &&
        std::none_of(g_presents.begin(), g_presents.end(), [](const present_seen &p) { return p.shown; }))
        g_textures_before_a_picture++;
    return __real_SDL_CreateTexture(renderer, format, access, w, h);
}

// The frontend's own call that asks the window system (on X, the server) to
// show a window black until its first picture: whether it came for a window
// not yet shown.
static int g_black_asked_hidden;
extern "C" void __real__Z33fe_window_system_black_when_shownP10SDL_Window(SDL_Window *window);
extern "C" void __wrap__Z33fe_window_system_black_when_shownP10SDL_Window(SDL_Window *window) {
    if (window && !(SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN)) g_black_asked_hidden++;
    __real__Z33fe_window_system_black_when_shownP10SDL_Window(window);
}

namespace {

struct headless : ::testing::Test {
    scratch_dir dir;
    std::string data;
    std::string rom_a, rom_b, junk;
    bool bare_screen = false;   // the next start sees no window manager that makes windows full screen
    int real_w = 0, real_h = 0; // the size the window system says the window has at the next start (0: none)
    // Where the window system says the pointer is on the screen as the next
    // start makes its window (told_at_start false: it says nothing then).
    bool told_at_start = false;
    SDL_Point told_place{};

    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("XDG_DATA_HOME", dir.path.c_str(), 1);
        setenv("HOME", dir.path.c_str(), 1);
        unsetenv("USERPROFILE");
        char *pref = SDL_GetPrefPath("Velmorrow", "Fake - Test_Suite");
        ASSERT_NE(pref, nullptr);
        data = pref;
        SDL_free(pref);
        write_text(data + "settings.ini", "[display]\nvsync = 0\n");
        rom_a = dir / "fakea.zip";
        rom_b = dir / "other_b.zip";
        junk = dir / "junk.bin";
        fake_write_rom(rom_a.c_str(), 0);
        fake_write_rom(rom_b.c_str(), 1);
        write_text(junk, "nothing");
        fake_fail_at_frame = 0;
    }

    int start(std::vector<const char *> args, const fe_suite *suite = &fake_suite) {
        args.insert(args.begin(), "fe_fake_game");
        int r = fe_suite_prepare(suite, int(args.size()), const_cast<char **>(args.data()));
        if (r >= 0) return r;
        g_fe.hidden_window_ok = 1; // the dummy driver is chosen on purpose here
        g_fe.no_window_manager = bare_screen;
        g_fe.real_size_w = real_w;
        g_fe.real_size_h = real_h;
        g_fe.pointer_told = told_at_start;
        g_fe.pointer_told_x = told_place.x;
        g_fe.pointer_told_y = told_place.y;
        return fe_startup(int(args.size()), const_cast<char **>(args.data()));
    }

    void passes(int n) {
        for (int i = 0; i < n; i++) fe_main_pass();
    }

    // A pass, and one more when a window manager has had the time it is
    // given to make the window full screen (on a stopped clock).
    void passes_after_the_managers_time() {
        passes(1);
        g_fe.clock_ticks += g_fe.perf_freq * 3 / 2;
        passes(1);
    }

    std::string log_text() { return read_text(data + "frontend.log"); }

    // The display's bounds, and the place and size of the window of a start
    // with the defaults, which is smaller than the display.
    void plain_start(SDL_Rect *display, SDL_Rect *window) {
        ASSERT_EQ(start({}), -1);
        ASSERT_EQ(SDL_GetDisplayBounds(0, display), 0);
        SDL_GetWindowPosition(g_fe.window, &window->x, &window->y);
        SDL_GetWindowSize(g_fe.window, &window->w, &window->h);
        fe_shutdown();
        ASSERT_LT(window->w, display->w);
    }

    // The value settings.ini gives a key, `absent` when it has no line for it.
    std::string stored(const char *section, const char *key, const std::string &absent) {
        fe_ini ini{};
        ini.load((data + "settings.ini").c_str());
        const char *v = ini.find(section, key);
        std::string out = v ? v : absent;
        ini.clear();
        return out;
    }

    // Stops the frontend's clock where the last pass saw it: from here on a
    // pass runs game frames only for the time a test adds.
    void freeze_clock() {
        g_fe.clock_ticks = g_fe.last_pass_time;
        g_fe.clock_manual = 1;
    }

    // A running game with one virtual controller open, on a stopped clock.
    template <typename Pad> void start_with_pad(Pad &pad) {
        ASSERT_EQ(start({"--rom", rom_a.c_str(), "--no-menu"}), -1);
        freeze_clock();
        pad.attach();
        passes(1);
        ASSERT_EQ(g_fe.controller_count, 1);
    }
};

void push_focus_lost() {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    SDL_PushEvent(&e);
}

// The toasts of the start-up as they come up on screen, each shown for its
// two seconds from its first frame.
std::vector<std::string> startup_toasts() {
    std::vector<std::string> shown;
    g_fe.clock_ticks = g_fe.last_pass_time;
    g_fe.clock_manual = 1;
    const uint64_t two_seconds = 2 * SDL_GetPerformanceFrequency();
    for (int i = 0; i < 64; i++) {
        const uint64_t drawn_at = g_fe.clock_ticks;
        fe_main_pass(); // draws the toast that comes up
        if (!fe_toast_showing()) break;
        shown.push_back(g_fe.toast_text);
        EXPECT_EQ(g_fe.toast_until, drawn_at + two_seconds) << shown.back();
        g_fe.clock_ticks = g_fe.toast_until - 1;
        fe_main_pass();
        EXPECT_EQ(g_fe.toast_text, shown.back()) << "a toast is shown until it runs out";
        g_fe.clock_ticks = g_fe.toast_until;
    }
    return shown;
}

// A start-up on a busy machine: three seconds pass while the ROM set loads,
// after the first notices were made.
void startup_takes_three_seconds() {
    g_fe.clock_ticks = fe_now() + 3 * SDL_GetPerformanceFrequency();
    g_fe.clock_manual = 1;
}

SDL_Event quit_event() {
    SDL_Event e{};
    e.type = SDL_QUIT;
    return e;
}

TEST_F(headless, StartWithoutRomShowsTheBannerAndMainMenu) {
    ASSERT_EQ(start({}), -1);
    EXPECT_EQ(g_fe.rom_loaded, 0);
    EXPECT_STREQ(g_fe.rom_banner, "No ROM set for Alpha. Open ROM Configuration and pick fakea.zip.");
    EXPECT_EQ(g_fe.menu_open, 1);
    EXPECT_EQ(g_fe.pages[0], 0);
    EXPECT_STREQ(g_fe.data_dir, data.c_str());
    passes(3);
    EXPECT_EQ(g_fe.frame_count, 0u);
    fe_shutdown();
    // Nothing changed, so the file keeps its own form.
    EXPECT_EQ(read_text(data + "settings.ini"), "[display]\nvsync = 0\n");
    EXPECT_NE(log_text().find("Fake: Test/Suite starting; data folder"), std::string::npos);
}

// An XDG_DATA_HOME that is empty or relative names no folder: it counts as
// unset, and the data folder goes under ~/.local/share, not at the root nor
// under the folder the program was started in.
TEST_F(headless, DataHomeThatNamesNoFolderCountsAsUnset) {
    const std::string under_home = dir.path + "/.local/share/Velmorrow/Fake - Test_Suite/";
    scratch_dir started_in;
    struct back_in_the_working_folder {
        std::string path = plat::working_folder();
        ~back_in_the_working_folder() { EXPECT_EQ(chdir(path.c_str()), 0); }
    } back;
    ASSERT_EQ(chdir(started_in.path.c_str()), 0);
    for (const char *value : {"", "share"}) {
        SCOPED_TRACE(std::string("XDG_DATA_HOME='") + value + "'");
        setenv("XDG_DATA_HOME", value, 1);
        ASSERT_EQ(start({}), -1);
        EXPECT_EQ(std::string(g_fe.data_dir), under_home);
        fe_shutdown();
        EXPECT_TRUE(fe_is_file((under_home + "frontend.log").c_str()));
        std::remove((under_home + "frontend.log").c_str());
        EXPECT_FALSE(fe_is_dir((started_in / "share").c_str()));
    }
}

// A HOME that is empty names no folder, as an unset one: the home is then
// the user database's, and the data folder goes under its .local/share (not
// at the root of the file system, nor beside the program), where the
// settings are saved.
TEST_F(headless, EmptyHomeCountsAsUnset) {
    scratch_dir home;
    g_database_home = home.path;
    const std::string under_home = home.path + "/.local/share/Velmorrow/Fake - Test_Suite/";
    for (const char *xdg : {static_cast<const char *>(nullptr), ""})
        for (const char *value : {"", static_cast<const char *>(nullptr)}) {
            SCOPED_TRACE(std::string("XDG_DATA_HOME ") + (xdg ? "empty" : "unset") + ", HOME " +
                         (value ? "empty" : "unset"));
            if (xdg)
                setenv("XDG_DATA_HOME", xdg, 1);
            else
                unsetenv("XDG_DATA_HOME");
            if (value)
                setenv("HOME", value, 1);
            else
                unsetenv("HOME");
            std::remove((under_home + "settings.ini").c_str());
            ASSERT_EQ(start({}), -1);
            EXPECT_EQ(std::string(g_fe.data_dir), under_home);
            fe_shutdown();
            EXPECT_TRUE(fe_is_file((under_home + "settings.ini").c_str())) << "the settings are saved";
        }
    g_database_home.clear();
}

TEST_F(headless, StartWithRomFindsItAndKeepsThePath) {
    // The expected archive in the data folder is found by the search.
    fake_write_rom((data + "fakea.zip").c_str(), 0);
    ASSERT_EQ(start({}), -1);
    EXPECT_EQ(g_fe.rom_loaded, 1);
    EXPECT_EQ(g_fe.running, 0);
    EXPECT_EQ(g_fe.menu_open, 1);
    EXPECT_NE(read_text(data + "settings.ini").find("rom_fake_a = " + data + "fakea.zip"), std::string::npos);
    fe_shutdown();
}

TEST_F(headless, UnreadableSettingsAreKeptAndReported) {
    // Something that is there but cannot be read is never replaced by defaults.
    std::string ini = data + "settings.ini";
    struct row {
        const char *what;
        bool (*make)(const std::string &path);
        bool (*still)(const struct stat &st);
    } rows[] = {
        {"fifo", [](const std::string &p) { return mkfifo(p.c_str(), 0600) == 0; },
         [](const struct stat &st) { return S_ISFIFO(st.st_mode); }},
        {"folder", [](const std::string &p) { return mkdir(p.c_str(), 0700) == 0; },
         [](const struct stat &st) { return S_ISDIR(st.st_mode); }},
    };
    for (const row &r : rows) {
        std::remove(ini.c_str());
        ASSERT_TRUE(r.make(ini)) << r.what;
        ASSERT_EQ(start({"--rom", rom_a.c_str()}), -1) << r.what;
        EXPECT_EQ(g_fe.rom_loaded, 1) << r.what; // runs on defaults
        EXPECT_EQ(g_fe.settings.window_scale, 3) << r.what;
        EXPECT_NE(std::strstr(g_fe.toast_text, "settings.ini could not be read"), nullptr) << g_fe.toast_text;
        EXPECT_NE(log_text().find(ini + " could not be read"), std::string::npos) << r.what;
        fe_toggle_fullscreen(); // a change that saves the settings
        fe_shutdown();
        struct stat st;
        ASSERT_EQ(lstat(ini.c_str(), &st), 0) << r.what;
        EXPECT_TRUE(r.still(st)) << r.what;
        EXPECT_EQ(temp_names(data), std::vector<std::string>{}) << r.what;
        rmdir(ini.c_str());
    }
    if (geteuid() != 0) { // permissions do not hold for the superuser
        write_text(ini, "[display]\nvsync = 0\n");
        chmod(ini.c_str(), 0);
        ASSERT_EQ(start({}), -1);
        fe_shutdown();
        chmod(ini.c_str(), 0600);
        EXPECT_EQ(read_text(ini), "[display]\nvsync = 0\n");
    }
}

TEST_F(headless, UnusableDataFolderIsShownOnScreen) {
    write_text(data + "states", "a file where the folder should be");
    ASSERT_EQ(start({}), -1);
    EXPECT_STREQ(g_fe.toast_text, "Data folder not usable: settings and saves may not be kept");
    EXPECT_NE(log_text().find("data folder " + data + " is not usable"), std::string::npos);
    fe_shutdown();
}

// A frontend.log that is neither missing nor a writable regular file of one name is left
// as it is: the program never waits on it, runs on and says why.
TEST_F(headless, LogIsOpenedOnlyWhereTheWritersMayWrite) {
    const std::string log = data + "frontend.log", outside = dir / "outside.txt", fifo = dir / "outside.fifo";
    const char *const link = "a symbolic link, which is not followed";
    struct row {
        const char *what;
        bool (*make)(const std::string &log, const std::string &outside, const std::string &fifo);
        const char *refused; // the reason, or null when the log is written
    } rows[] = {
        {"nothing there", [](const std::string &, const std::string &, const std::string &) { return true; }, nullptr},
        {"writable file",
         [](const std::string &l, const std::string &, const std::string &) { return write_text(l, "old run\n"); },
         nullptr},
        {"fifo",
         [](const std::string &l, const std::string &, const std::string &) { return mkfifo(l.c_str(), 0600) == 0; },
         "not a regular file"},
        {"link to a fifo",
         [](const std::string &l, const std::string &, const std::string &f) {
             return mkfifo(f.c_str(), 0600) == 0 && symlink(f.c_str(), l.c_str()) == 0;
         },
         link},
        {"link to a file outside the folder",
         [](const std::string &l, const std::string &o, const std::string &) {
             return write_text(o, "mine\n") && symlink(o.c_str(), l.c_str()) == 0;
         },
         link},
        {"link to /dev/null",
         [](const std::string &l, const std::string &, const std::string &) {
             return symlink("/dev/null", l.c_str()) == 0;
         },
         link},
        {"hard link to a file outside the folder",
         [](const std::string &l, const std::string &o, const std::string &) {
             return write_text(o, "mine\n") && ::link(o.c_str(), l.c_str()) == 0;
         },
         "a file with other hard links, which is not truncated"},
        {"read-only file",
         [](const std::string &l, const std::string &, const std::string &) {
             return write_text(l, "old run\n") && chmod(l.c_str(), 0444) == 0;
         },
         "file is read-only"},
        {"folder",
         [](const std::string &l, const std::string &, const std::string &) { return mkdir(l.c_str(), 0700) == 0; },
         "not a regular file"},
        {"device",
         [](const std::string &l, const std::string &, const std::string &) {
             return mknod(l.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
         },
         "not a regular file"},
    };
    // Each path with its kind, permissions, link target and contents.
    auto snapshot = [&]() {
        std::string out;
        for (const std::string &p : {log, outside, fifo}) {
            struct stat st {};
            char target[256] = "";
            if (lstat(p.c_str(), &st) != 0) continue;
            if (S_ISLNK(st.st_mode)) target[readlink(p.c_str(), target, sizeof target - 1)] = 0;
            out += p + " " + std::to_string(st.st_mode) + " " + target + " " +
                   (S_ISREG(st.st_mode) ? read_text(p) : "") + "\n";
        }
        return out;
    };
    const std::string err = dir / "err.txt";
    for (const row &r : rows) {
        std::remove(log.c_str());
        rmdir(log.c_str());
        std::remove(outside.c_str());
        std::remove(fifo.c_str());
        if (!r.make(log, outside, fifo)) {
            ASSERT_STREQ(r.what, "device") << "cannot make: " << r.what;
            continue; // making a device node needs the privilege
        }
        const std::string before = snapshot();
        std::string cmd = "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy XDG_DATA_HOME='" + dir.path + "' timeout 10 '" +
                          FE_FAKE_GAME + "' --rom '" + rom_a + "' --no-menu --frames 2 2>'" + err + "'";
        int status = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << r.what;
        EXPECT_EQ(WEXITSTATUS(status), 0) << r.what; // 124: it waited on the log
        const std::string said = "log " + log + " is not usable: ";
        const std::string text = read_text(err);
        if (!r.refused) {
            EXPECT_EQ(text.find(said), std::string::npos) << r.what << "\n" << text;
            const std::string written = read_text(log);
            EXPECT_NE(written.find("] Fake: Test/Suite starting"), std::string::npos) << r.what;
            EXPECT_EQ(written.find("old run"), std::string::npos) << r.what; // truncated at the start
            continue;
        }
        EXPECT_NE(text.find(said + r.refused + "; messages go to standard error only\n"), std::string::npos)
            << r.what << "\n"
            << text;
        EXPECT_NE(text.find("exit: "), std::string::npos) << r.what; // the run went on
        EXPECT_EQ(snapshot(), before) << r.what;
        if (WEXITSTATUS(status) != 0) continue; // a start that hangs is not run in-process
        ASSERT_EQ(start({}), -1) << r.what;
        EXPECT_NE(std::strstr(g_fe.toast_text, ("frontend.log not usable (" + std::string(r.refused) +
                                                "): the log goes to standard error only")
                                                   .c_str()),
                  nullptr)
            << r.what << ": " << g_fe.toast_text;
        fe_shutdown();
        EXPECT_EQ(snapshot(), before) << r.what;
    }
    chmod(log.c_str(), 0600);
}

// Temporary files that interrupted writes of the program's own files left in
// its folders go at the next start; every other name stays, and so does the
// temporary file of a write that another process still makes.
TEST_F(headless, StaleTemporaryFilesAreRemovedAtStart) {
    const std::string slots = data + "states/fake_a-1234ABCD/";
    ASSERT_EQ(fe_mkdirs(slots.c_str()), 1);
    ASSERT_EQ(fe_mkdirs((data + "screenshots").c_str()), 1);
    ASSERT_EQ(fe_mkdirs((data + "movies").c_str()), 1);
    const std::string gone = gone_process(), running = std::to_string(getpid());
    struct row {
        std::string path;
        bool folder;
        bool removed;
    } rows[] = {
        {data + "settings.ini.tmp", false, true},
        {data + "settings.ini.tmp-" + gone + "-3", false, true},
        {slots + "slot03.fest.tmp", false, true},
        {slots + "autosave.fest.tmp-" + gone + "-1", false, true},
        {data + "screenshots/fake_a-shot-20260101-000000-001.png.tmp-" + gone + "-9", false, true},
        {data + "movies/movie-fake_a-20260101-000000.femv.tmp-" + gone + "-2", false, true},
        {data + "movies/movie-fake_a-20260101-000001.femv.tmp-" + running + "-3", false, false},
        {data + "movies/notes.txt.tmp-" + gone + "-2", false, false},
        {data + "settings.ini.tmp-" + running + "-4", false, false},
        {slots + "slot04.fest.tmp-" + running + "-1", false, false},
        {data + "settings.ini.tmp-x", false, false},
        {data + "settings.ini.tmpl", false, false},
        {data + "notes.txt.tmp", false, false},
        {data + "settings.ini.tmp-1-1", true, false},
        {slots + "slot11.fest.tmp", false, false},
        {slots + "slot3.fest.tmp", false, false},
        {data + "screenshots/picture.jpg.tmp", false, false},
    };
    for (const row &r : rows)
        ASSERT_TRUE(r.folder ? fe_mkdirs(r.path.c_str()) == 1 : write_text(r.path, "x")) << r.path;
    ASSERT_EQ(start({}), -1);
    for (const row &r : rows) EXPECT_EQ(fe_is_missing(r.path.c_str()) == 1, r.removed) << r.path;
    fe_shutdown();
}

// The exit screenshot's folder is the player's: at a start with --screenshot
// only the temporary files of that path whose writer is gone are removed;
// symbolic links, folders and every other name stay.
TEST_F(headless, ExitScreenshotTemporariesOfGoneWritersAreRemovedAtStart) {
    scratch_dir shots;
    const std::string path = shots / "exit shot.png";
    const std::string gone = gone_process(), running = std::to_string(getpid());
    ASSERT_TRUE(write_text(shots / "elsewhere", "target"));
    struct row {
        std::string name;
        char kind; // 'f' file, 'd' folder, 'l' symbolic link to elsewhere
        bool removed;
    } rows[] = {
        {"exit shot.png.tmp-" + gone + "-1", 'f', true},
        {"exit shot.png.tmp-" + gone + "-27", 'f', true},
        {"exit shot.png", 'f', false},
        {"exit shot.png.tmp-" + running + "-1", 'f', false},
        {"exit shot.png.tmp", 'f', false},
        {"exit shot.png.tmp-" + gone, 'f', false},
        {"exit shot.png.tmp-" + gone + "-", 'f', false},
        {"exit shot.png.tmp-" + gone + "-1x", 'f', false},
        {"exit shot.png.tmp-" + gone + "-1.bak", 'f', false},
        {"exit shot.png.tmp-0-1", 'f', false},
        {"exit shot.png.tmp-0" + gone + "-1", 'f', false},
        {"exit shot.png.tmp-99999999999-1", 'f', false},
        {"xexit shot.png.tmp-" + gone + "-1", 'f', false},
        {"exit shot.pn.tmp-" + gone + "-1", 'f', false},
        {"other.png.tmp-" + gone + "-1", 'f', false},
        {"exit shot.png.tmp-" + gone + "-2", 'd', false},
        {"exit shot.png.tmp-" + gone + "-3", 'l', false},
    };
    for (const row &r : rows) {
        const std::string p = shots / r.name;
        bool made = r.kind == 'f'   ? write_text(p, "x")
                    : r.kind == 'd' ? mkdir(p.c_str(), 0700) == 0
                                    : symlink((shots / "elsewhere").c_str(), p.c_str()) == 0;
        ASSERT_TRUE(made) << r.name;
    }
    ASSERT_EQ(start({"--screenshot", path.c_str()}), -1);
    for (const row &r : rows) {
        struct stat st;
        EXPECT_EQ(lstat((shots / r.name).c_str(), &st) != 0, r.removed) << r.name;
    }
    EXPECT_EQ(read_text(shots / "elsewhere"), "target");
    fe_shutdown();

    // A path without a folder names one in the working folder.
    const std::string stale = "exit shot.png.tmp-" + gone + "-5";
    ASSERT_TRUE(write_text(shots / stale, "x"));
    char cwd[fe_path_max];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(shots.path.c_str()), 0);
    EXPECT_EQ(start({"--screenshot", "exit shot.png"}), -1);
    EXPECT_EQ(fe_is_missing((shots / stale).c_str()), 1);
    fe_shutdown();
    ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(headless, CommandLineEdges) {
    // The dummy driver's display is 1024x768: a larger --window is cut to it, and said.
    struct row {
        std::vector<const char *> args;
        int rotation, w, h;
        bool rom;
        const char *said;
    } rows[] = {
        {{"--rotate", "5"}, 1, 384, 512, false, nullptr},
        {{"--rotate", "-1"}, 0, 512, 384, false, nullptr},
        {{"--window", "1000x700"}, 0, 1000, 700, false, nullptr},
        {{"--window", "1024x768"}, 0, 1024, 768, false, nullptr},
        {{"--window", "16384x16384"}, 0, 1024, 768, false, "--window 16384x16384: clamped to 1024x768"},
        {{"--window", "2000x600"}, 0, 1024, 600, false, "--window 2000x600: clamped to 1024x600"},
        {{"--window", "300x800"}, 0, 512, 384, false, nullptr},
        {{"--window", "1280x200"}, 0, 512, 384, false, nullptr},
        {{"--window", "1280"}, 0, 512, 384, false, nullptr},
        {{"--scale", "6"}, 0, 384, 288, false, nullptr},
        {{"--rom"}, 0, 512, 384, false, nullptr},
    };
    for (row &r : rows) {
        const std::string what = std::string(r.args[0]) + " " + (r.args.size() > 1 ? r.args[1] : "");
        write_text(data + "settings.ini", "[display]\nvsync = 0\nwindow_scale = 8\n");
        testing::internal::CaptureStderr();
        int started = start(r.args);
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(started, -1) << what;
        int w = 0, h = 0;
        SDL_GetWindowSize(g_fe.window, &w, &h);
        EXPECT_EQ(g_fe.settings.rotation, r.rotation) << what;
        EXPECT_EQ(w, r.w) << what;
        EXPECT_EQ(h, r.h) << what;
        EXPECT_EQ(g_fe.rom_loaded, r.rom ? 1 : 0);
        EXPECT_EQ(err.find("clamped") != std::string::npos, r.said != nullptr) << what << ": " << err;
        if (r.said) {
            const size_t at = err.find(r.said);
            EXPECT_NE(at, std::string::npos) << err;
            EXPECT_EQ(err.find(r.said, at + 1), std::string::npos) << "said twice: " << err;
            EXPECT_NE(log_text().find(r.said), std::string::npos) << what;
        }
        fe_shutdown();
    }
    // A bare path never overrides an option; an option overrides an earlier bare path.
    write_text(data + "settings.ini", "[display]\nvsync = 0\n");
    ASSERT_EQ(start({junk.c_str(), "--rom", rom_a.c_str()}), -1);
    EXPECT_EQ(g_fe.rom_loaded, 1);
    fe_shutdown();
    write_text(data + "settings.ini", "[display]\nvsync = 0\n");
    ASSERT_EQ(start({"--rom", rom_a.c_str(), junk.c_str()}), -1);
    EXPECT_EQ(g_fe.rom_loaded, 1);
    fe_shutdown();
}

TEST_F(headless, SizesOutOfRangeAreRefusedWithAMessage) {
    struct row {
        std::vector<const char *> args;
        const char *said; // after "<option> <value>"
    } rows[] = {
        {{"--scale", "100000000"}, " is refused: it must be 1 to 8"},
        {{"--scale", "9"}, " is refused: it must be 1 to 8"},
        {{"--scale", "0"}, " is refused: it must be 1 to 8"},
        {{"--scale", "-3"}, " is refused: it must be 1 to 8"},
        {{"--scale", "99999999999999999999"}, " is refused: it must be 1 to 8"},
        {{"--window", "99999999999x99999999999"}, ": ignored, want at most 16384x16384"},
        {{"--window", "2147483647x2147483647"}, ": ignored, want at most 16384x16384"},
        {{"--window", "16385x240"}, ": ignored, want at most 16384x16384"},
        {{"--window", "300x800"}, ": ignored, want at least 320x240"},
        {{"--window", "1280"}, ": ignored, want WxH"},
        {{"--window", "1280x"}, ": ignored, want WxH"},
        {{"--window", "1280x8O0"}, ": ignored, want WxH"},
        {{"--rotate", "x"}, ": ignored"},
        {{"--rotate", "1x"}, ": ignored"},
        {{"--rotate", "-1"}, ": ignored"},
        {{"--version", "xyz"}, ": unknown; known: fake_a fake_b"},
    };
    int plain_w = 0, plain_h = 0; // the window without options
    ASSERT_EQ(start({}), -1);
    SDL_GetWindowSize(g_fe.window, &plain_w, &plain_h);
    fe_shutdown();
    for (const row &r : rows) {
        const auto &args = r.args;
        ASSERT_EQ(start(args), -1) << args[1];
        int w = 0, h = 0;
        SDL_GetWindowSize(g_fe.window, &w, &h);
        EXPECT_EQ(g_fe.settings.window_scale, 3) << args[1];
        EXPECT_EQ(g_fe.settings.rotation, 0) << args[1];
        EXPECT_EQ(g_fe.variant, 0) << args[1];
        EXPECT_EQ(w, plain_w) << args[1];
        EXPECT_EQ(h, plain_h) << args[1];
        EXPECT_NE(log_text().find(std::string(args[0]) + " " + args[1] + r.said + "\n"), std::string::npos)
            << args[1] << "\n"
            << log_text();
        fe_shutdown();
        EXPECT_EQ(stored("display", "window_scale", "3"), "3") << args[1];
    }
}

// A picture `height` lines tall (4:3), against the dummy display (1024x768):
// at 224 lines, as the board's, scale 3 gives 896x672 and scale 4 would not
// fit; at 240, scale 3 (960x720) fills the display but leaves no room for a
// window manager's frame and the desktop's panels.
template <int height = 224> const fe_suite *tall_suite() {
    static fe_adapter tall[1];
    static const fe_suite suite = {fake_suite.id, fake_suite.title, fake_suite.about, tall, 1};
    tall[0] = fake_variants[0];
    tall[0].width = 384;
    tall[0].height = height;
    return &suite;
}

// A Window Size the screen cannot hold makes the window smaller for this
// start only, and says so however long the start-up took: settings.ini keeps
// the player's choice for a larger screen, and a file that cannot be written
// has nothing to lose.
TEST_F(headless, WindowScaleIsKeptThroughAStartOnASmallerScreen) {
    const std::string ini = data + "settings.ini";
    const std::string notice = "Window made smaller to fit the screen: ";
    // clang-format off
    struct row {
        const char *what;
        const fe_suite *suite;
        int chosen;
        std::vector<const char *> args;
        bool read_only, slow_start;
        int w, h;
        const char *told; // after the notice's start; null: no notice
    } rows[] = {
        {"4x on a screen that holds 3x", tall_suite(), 4, {}, false, false, 896, 672,
         "3x for now, Window Size stays 4x"},
        {"the same where settings.ini cannot be written", tall_suite(), 4, {}, true, false, 896, 672,
         "3x for now, Window Size stays 4x"},
        {"the same after a start-up of 3 s", tall_suite(), 4, {"--rom", rom_a.c_str()}, false, true, 896, 672,
         "3x for now, Window Size stays 4x"},
        {"--scale 3 that fills the screen with no room for a frame", tall_suite<240>(), 3, {"--scale", "3"}, false,
         false, 640, 480, "2x for now, Window Size stays 3x"},
        {"the default 3x kept in settings.ini, which nobody chose", tall_suite<240>(), 3, {}, false, false, 640, 480,
         nullptr},
        {"--window", tall_suite(), 4, {"--window", "640x480"}, false, false, 640, 480, nullptr},
    };
    // clang-format on
    for (const row &r : rows) {
        const std::string chosen = "[display]\nvsync = 0\nwindow_scale = " + std::to_string(r.chosen) + "\n";
        ASSERT_TRUE(write_text(ini, chosen)) << r.what;
        ASSERT_EQ(chmod(ini.c_str(), r.read_only ? 0444 : 0600), 0); // no write bit binds even the superuser
        fake_on_load = r.slow_start ? startup_takes_three_seconds : nullptr;
        ASSERT_EQ(start(r.args, r.suite), -1) << r.what;
        fake_on_load = nullptr;
        int w = 0, h = 0;
        SDL_GetWindowSize(g_fe.window, &w, &h);
        EXPECT_EQ(std::vector<int>({w, h}), std::vector<int>({r.w, r.h})) << r.what;
        EXPECT_EQ(g_fe.settings.window_scale, r.chosen) << r.what;
        const std::vector<std::string> toasts = startup_toasts();
        const std::vector<std::string> told =
            r.told ? std::vector<std::string>{notice + r.told} : std::vector<std::string>{};
        EXPECT_EQ(toasts, told) << r.what;
        // Full screen and back: the window takes the size it was made at.
        fe_toggle_fullscreen();
        fe_toggle_fullscreen();
        SDL_GetWindowSize(g_fe.window, &w, &h);
        if (r.args.empty() || std::strcmp(r.args[0], "--window") != 0) {
            EXPECT_EQ(std::vector<int>({w, h}), std::vector<int>({r.w, r.h})) << r.what;
        }
        g_fe.settings.fullscreen = 0;
        // A quit that changed nothing leaves at once.
        SDL_Event q = quit_event();
        SDL_PushEvent(&q);
        passes(1);
        EXPECT_EQ(g_fe.quit_requested, 1) << r.what;
        fe_shutdown();
        EXPECT_EQ(g_fe.exit_code, 0) << r.what;
        EXPECT_EQ(log_text().find("Settings not saved"), std::string::npos) << r.what << "\n" << log_text();
        if (r.read_only) {
            EXPECT_EQ(read_text(ini), chosen) << r.what;
        } else {
            EXPECT_NE(read_text(ini).find("window_scale = " + std::to_string(r.chosen) + "\n"), std::string::npos)
                << r.what;
        }
        ASSERT_EQ(chmod(ini.c_str(), 0600), 0);
    }
}

TEST_F(headless, GrowingWindowStaysOnTheDisplay) {
    // clang-format off
    struct row {
        const char *what;
        const fe_suite *suite;
        int scale_before;
        void (*grow)();
        int w, h; // the size it grows to
    } rows[] = {
        {"window size step", &fake_suite, 3, [] { g_fe.settings.window_scale = 8; fe_apply_window_geometry(); }, 512, 384},
        {"reset all settings", tall_suite(), 1, [] { fe_reset_all_settings(); }, 896, 672},
        {"larger than the display holds", tall_suite(), 1,
         [] { g_fe.settings.window_scale = 8; fe_apply_window_geometry(); }, 896, 672},
        {"fullscreen and back", tall_suite(), 3, [] { fe_toggle_fullscreen(); fe_toggle_fullscreen(); }, 896, 672},
    };
    // clang-format on
    for (const row &r : rows) {
        write_text(data + "settings.ini",
                   "[display]\nvsync = 0\nwindow_scale = " + std::to_string(r.scale_before) + "\n");
        ASSERT_EQ(start({}, r.suite), -1) << r.what;
        SDL_SetWindowPosition(g_fe.window, 900, 700);
        r.grow();
        int x = 0, y = 0, w = 0, h = 0;
        SDL_GetWindowPosition(g_fe.window, &x, &y);
        SDL_GetWindowSize(g_fe.window, &w, &h);
        SDL_Rect room;
        ASSERT_EQ(SDL_GetDisplayUsableBounds(0, &room), 0);
        EXPECT_EQ(w, r.w) << r.what;
        EXPECT_EQ(h, r.h) << r.what;
        EXPECT_GE(x, room.x) << r.what;
        EXPECT_GE(y, room.y) << r.what;
        EXPECT_LE(x + w, room.x + room.w) << r.what;
        EXPECT_LE(y + h, room.y + room.h) << r.what;
        fe_shutdown();
    }
}

TEST_F(headless, OnlyALoadedSetIsStoredAndAlwaysAbsolute) {
    std::string rel = dir / "rel.zip";
    fake_write_rom(rel.c_str(), 0);
    fe_mkdirs((dir / "x").c_str());
    struct row {
        std::string rom; // given to --rom from the scratch folder
        std::string stored;
    } rows[] = {
        {junk, rom_a},             // refused: the working path stays
        {dir / "gone.zip", rom_a}, // missing: the archive found in the working folder
        {"rel.zip", rel},          // relative: stored absolute
        {"./x/../rel.zip", rel},   // and normalised
    };
    char cwd[fe_path_max];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    for (const row &r : rows) {
        write_text(data + "settings.ini", "[display]\nvsync = 0\n[paths]\nrom_fake_a = " + rom_a + "\n");
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        ASSERT_EQ(start({"--rom", r.rom.c_str()}), -1) << r.rom;
        fe_shutdown();
        ASSERT_EQ(chdir(cwd), 0);
        EXPECT_NE(read_text(data + "settings.ini").find("rom_fake_a = " + r.stored + "\n"), std::string::npos)
            << r.rom << "\n"
            << read_text(data + "settings.ini");
        // The next plain start, from another folder, has its set.
        ASSERT_EQ(start({}), -1);
        EXPECT_EQ(g_fe.rom_loaded, 1) << r.rom;
        fe_shutdown();
    }
}

TEST_F(headless, ChosenSetRefreshesItsRowAtOnce) {
    write_text(data + "settings.ini", "[display]\nvsync = 0\n[paths]\nrom_fake_a = " + junk + "\n");
    ASSERT_EQ(start({}), -1);
    ASSERT_EQ(g_fe.rom_loaded, 0);
    fe_rom_status(); // as the ROM Configuration page does when it opens
    ASSERT_EQ(g_fe.rom_status[0], 3);
    g_fe.rom_config_target = 0;
    fe_rom_chosen(rom_a.c_str());
    EXPECT_STREQ(g_fe.toast_text, "ROM ready: fakea.zip");
    EXPECT_EQ(g_fe.rom_status[0], 1);
    EXPECT_STREQ(g_fe.rom_messages[0], "");
    EXPECT_STREQ(g_fe.rom_paths[0], rom_a.c_str());
    EXPECT_STREQ(g_fe.rom_banner, "");
    fe_shutdown();
}

TEST_F(headless, ResetAllSettingsTakesEffectAtOnce) {
    write_text(data + "settings.ini", "[display]\nvsync = 0\nfilter = 1\nwindow_scale = 6\n"
                                      "[audio]\nlatency_ms = 250\n[ui]\nrewind = 1\n");
    ASSERT_EQ(start({"--rom", rom_a.c_str(), "--no-menu"}), -1);
    freeze_clock();
    for (int i = 0; i < 20; i++) fe_step_frame();
    ASSERT_EQ(g_fe.rewind.count, 5);
    ASSERT_NE(g_fe.audio_spec.samples, fe_audio_buffer_frames(64));
    fe_open_menu(1);
    fe_confirm(7, 0, "Reset all settings and controls to defaults? Save states are kept.");
    g_fe.page_selection[14] = 0; // "Yes"
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = SDL_SCANCODE_RETURN;
    SDL_PushEvent(&e);
    passes(1);
    ASSERT_STREQ(g_fe.toast_text, "All settings restored");
    // Each as if changed on its own page.
    EXPECT_EQ(g_fe.rewind.entries, nullptr); // rewind off: the running game's ring is gone
    EXPECT_EQ(g_fe.rewind.count, 0);
    SDL_ScaleMode mode = SDL_ScaleModeLinear;
    SDL_GetTextureScaleMode(g_fe.game_texture, &mode);
    EXPECT_EQ(mode, SDL_ScaleModeNearest);
    EXPECT_EQ(g_fe.audio_spec.samples, fe_audio_buffer_frames(64));
    int w = 0, h = 0, cw = 0, ch = 0;
    SDL_GetWindowSize(g_fe.window, &w, &h);
    fe_window_content_size(3, &cw, &ch);
    EXPECT_EQ(w, std::max(cw, 320));
    EXPECT_EQ(h, std::max(ch, 240));
    fe_shutdown();
    EXPECT_NE(read_text(data + "settings.ini").find("rewind = 0\n"), std::string::npos);
}

TEST_F(headless, NoDisplayRefusesAMenuNobodySees) {
    for (const char *driver : {"dummy", "offscreen"}) {
        std::string err = dir / "err.txt";
        std::string cmd = std::string("SDL_VIDEODRIVER=") + driver + " SDL_AUDIODRIVER=dummy XDG_DATA_HOME='" +
                          dir.path + "' timeout 10 '" + FE_FAKE_GAME + "' --rom '" + rom_a + "' 2>'" + err + "'";
        int status = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << driver;
        EXPECT_EQ(WEXITSTATUS(status), 1) << driver;
        std::string text = read_text(err);
        EXPECT_NE(text.find(std::string("no display to show the window on (video driver: ") + driver + ")"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("graphical session"), std::string::npos) << text;
        EXPECT_NE(text.find("--no-menu --frames N"), std::string::npos) << text;
    }
    // Headless with --no-menu runs as before, and the log names the driver.
    std::string ok = "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy XDG_DATA_HOME='" + dir.path + "' timeout 20 '" +
                     FE_FAKE_GAME + "' --rom '" + rom_a + "' --no-menu --frames 3 2>/dev/null";
    EXPECT_EQ(std::system(ok.c_str()), 0);
    EXPECT_NE(log_text().find("video driver: dummy"), std::string::npos);
}

TEST_F(headless, NoMenuFramesWithoutAGameExitsWithAnError) {
    // An automated run whose ROM is rejected ends at once with status 1.
    std::string err = dir / "err.txt";
    std::string cmd = "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy XDG_DATA_HOME='" + dir.path + "' timeout 20 '" +
                      FE_FAKE_GAME + "' --rom '" + junk + "' --no-menu --frames 5 2>'" + err + "'";
    int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(read_text(err).find("--no-menu --frames 5: no game to run: "), std::string::npos) << read_text(err);
    // With a usable ROM the same run ends normally.
    std::string ok = "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy XDG_DATA_HOME='" + dir.path + "' timeout 20 '" +
                     FE_FAKE_GAME + "' --rom '" + rom_a + "' --no-menu --frames 5 2>/dev/null";
    EXPECT_EQ(std::system(ok.c_str()), 0);
}

// A path longer than the program keeps, naming nothing, whose first
// fe_path_max - 1 bytes name a set that loads: what a cut path would load.
std::string path_cut_to_a_set(const scratch_dir &dir) {
    std::string folder = dir.path;
    while (folder.size() < size_t(fe_path_max) - 300) folder += "/" + std::string(200, 'd');
    if (!fe_mkdirs(folder.c_str())) return {};
    const std::string kept = folder + "/" + std::string(size_t(fe_path_max) - 2 - folder.size(), 'r');
    fake_write_rom(kept.c_str(), 0);
    return kept + ".zip";
}

// A ROM path longer than the program keeps stops the start.
TEST_F(headless, RomPathTooLongToKeepStopsTheStart) {
    const std::string given = path_cut_to_a_set(dir);
    ASSERT_EQ(given.size(), size_t(fe_path_max) + 3);
    const struct {
        std::vector<const char *> args;
        std::string said;
    } rows[] = {{{"--rom", given.c_str()}, "--rom "}, {{given.c_str()}, "ROM path "}};
    for (const auto &r : rows) {
        testing::internal::CaptureStderr();
        const int started = start(r.args);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(started, 2) << r.said;
        if (started == -1) fe_shutdown();
        EXPECT_EQ(err.rfind(r.said + given.substr(0, 200) + "...: path is too long (at most 2047 bytes)\nusage: ", 0),
                  0u)
            << err;
        EXPECT_EQ(g_fe.rom_loaded, 0) << r.said;
    }
}

// A --frames value that is no whole number in range stops the run before
// anything starts; 0 and below mean no limit.
TEST_F(headless, FramesMustBeAWholeNumber) {
    // clang-format off
    struct row {
        const char *value;
        const char *said;
    } refused[] = {
        {"abc", "not a whole number"},   {"3OO", "not a whole number"},     {"1.5", "not a whole number"},
        {" 5", "not a whole number"},    {"", "not a whole number"},        {"5x", "not a whole number"},
        {"99999999999", "out of range (-2147483648 to 2147483647)"},
        {"-99999999999", "out of range (-2147483648 to 2147483647)"},
    };
    // clang-format on
    std::string err = dir / "err.txt", xdg = dir / "never";
    for (const row &r : refused) {
        std::string cmd = "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy XDG_DATA_HOME='" + xdg + "' timeout 20 '" +
                          FE_FAKE_GAME + "' --rom '" + rom_a + "' --no-menu --frames '" + r.value + "' 2>'" + err + "'";
        int status = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << r.value;
        EXPECT_EQ(WEXITSTATUS(status), 2) << r.value;
        std::string text = read_text(err);
        EXPECT_EQ(text.rfind("--frames " + std::string(r.value) + ": " + r.said + "\nusage: ", 0), 0u) << text;
        EXPECT_FALSE(fe_is_dir(xdg.c_str())) << r.value; // nothing started: no data folder made
    }
    const struct {
        const char *value;
        int limit;
    } taken[] = {{"0", 0}, {"-5", -5}, {"+7", 7}, {"300", 300}, {"2147483647", 2147483647}};
    for (const auto &t : taken) {
        ASSERT_EQ(start({"--frames", t.value}), -1) << t.value;
        EXPECT_EQ(g_fe.exit_after_frames, t.limit) << t.value;
        fe_shutdown();
    }
    // Ignored values are said on standard error as well as in the log.
    std::string cmd = "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy XDG_DATA_HOME='" + dir.path + "' timeout 20 '" +
                      FE_FAKE_GAME + "' --rom '" + rom_a + "' --no-menu --frames 2 --rotate x --version xyz 2>'" + err +
                      "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string text = read_text(err);
    EXPECT_NE(text.find("--rotate x: ignored\n"), std::string::npos) << text;
    EXPECT_NE(text.find("--version xyz: unknown; known: fake_a fake_b\n"), std::string::npos) << text;
}

// The text of each line of standard error that says what became of an argument
// ("ignored: ..." or "--option value: ..."), the log's time stamp taken off.
std::vector<std::string> argument_notes(const std::string &err) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < err.size()) {
        size_t end = err.find('\n', at);
        if (end == std::string::npos) end = err.size();
        std::string line = err.substr(at, end - at);
        at = end + 1;
        if (line.size() > 11 && line[0] == '[' && line[9] == ']') line = line.substr(11);
        if (line.rfind("ignored: ", 0) == 0 || line.rfind("--", 0) == 0) out.push_back(line);
    }
    return out;
}

// Every argument the program does not use, or takes otherwise than given, is
// said on standard error, in the log and on screen as a start-up notice, in
// argument order; the run goes on.
TEST_F(headless, IgnoredArgumentsAreSaid) {
    struct row {
        std::vector<std::string> args;
        std::vector<std::string> said;
        int rotation;
        bool slow_start = false; // three seconds pass while the set loads
    };
    std::vector<std::string> many, many_said;
    for (int i = 0; i < 20; i++) many.push_back("--opt" + std::to_string(i));
    for (int i = 0; i < 16; i++) many_said.push_back("ignored: unknown option " + many[size_t(i)]);
    many_said.push_back("ignored: 4 more arguments not listed");
    const std::vector<row> rows = {
        {{"--frames"}, {"ignored: --frames needs a value"}, 0},
        {{"--screenshot"}, {"ignored: --screenshot needs a value"}, 0},
        {{"--version"}, {"ignored: --version needs a value"}, 0},
        {{"--rom"}, {"ignored: --rom needs a value"}, 0},
        {{"--rotate", "2", "--scale"}, {"ignored: --scale needs a value"}, 2},
        {{"--rom", rom_a, "--frame", "10"},
         {"ignored: unknown option --frame", "ignored: extra argument 10 (the ROM path is " + rom_a + ")"},
         0},
        {{"-x", "--no-such=1", "--windowed", "-"},
         {"ignored: unknown option -x", "ignored: unknown option --no-such=1", "ignored: unknown option -"},
         0},
        {{"--rotate", "4"}, {"--rotate 4: taken as 0 (quarter turns count modulo 4)"}, 0},
        {{"--rotate", "7"}, {"--rotate 7: taken as 3 (quarter turns count modulo 4)"}, 3},
        {{"--rotate", "1000"}, {"--rotate 1000: taken as 0 (quarter turns count modulo 4)"}, 0},
        {{"--rotate", "3"}, {}, 3},
        {{"--scale", "9", "--rotate", "5", "--window"},
         {"--scale 9 is refused: it must be 1 to 8", "--rotate 5: taken as 1 (quarter turns count modulo 4)",
          "ignored: --window needs a value"},
         1},
        {many, many_said, 0},
        {{"--rom", rom_a, "--scale", "12"}, {"--scale 12 is refused: it must be 1 to 8"}, 0, true},
    };
    for (const row &r : rows) {
        std::string what;
        std::vector<const char *> args;
        for (const std::string &a : r.args) {
            what += a + " ";
            args.push_back(a.c_str());
        }
        write_text(data + "settings.ini", "[display]\nvsync = 0\n");
        testing::internal::CaptureStderr();
        fake_on_load = r.slow_start ? startup_takes_three_seconds : nullptr;
        int started = start(args);
        fake_on_load = nullptr;
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(started, -1) << what;
        EXPECT_EQ(argument_notes(err), r.said) << what << "\n" << err;
        EXPECT_EQ(argument_notes(log_text()), r.said) << what;
        EXPECT_EQ(startup_toasts(), r.said) << what;
        EXPECT_EQ(g_fe.settings.rotation, r.rotation) << what;
        EXPECT_EQ(g_fe.exit_after_frames, 0) << what;
        EXPECT_STREQ(g_fe.exit_screenshot, "") << what;
        fe_shutdown();
    }
    // The program itself, also where it stops before the log is open.
    struct run {
        const char *driver;
        std::string args;
        int status;
        std::vector<std::string> said;
    } runs[] = {
        {"dummy", "--rom '" + rom_a + "' --no-menu --frames 2 --frame", 0, {"ignored: unknown option --frame"}},
        {"dummy",
         "--rom '" + rom_a + "' --no-menu --frames 2 --screenshot",
         0,
         {"ignored: --screenshot needs a value"}},
        {"dummy", "--frame --frames abc", 2, {"--frames abc: not a whole number", "ignored: unknown option --frame"}},
        {"offscreen", "--rom '" + rom_a + "' --frmae", 1, {"ignored: unknown option --frmae"}},
    };
    const std::string err = dir / "err.txt";
    for (const run &r : runs) {
        std::string cmd = std::string("SDL_VIDEODRIVER=") + r.driver + " SDL_AUDIODRIVER=dummy XDG_DATA_HOME='" +
                          dir.path + "' timeout 20 '" + FE_FAKE_GAME + "' " + r.args + " 2>'" + err + "'";
        int status = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << r.args;
        EXPECT_EQ(WEXITSTATUS(status), r.status) << r.args;
        EXPECT_EQ(argument_notes(read_text(err)), r.said) << r.args << "\n" << read_text(err);
    }
}

// Failures after the start reach the screen, and the program goes on.
TEST_F(headless, FailuresAfterStartAreShown) {
    const std::string ini = data + "settings.ini";
    ASSERT_EQ(start({"--rom", rom_a.c_str(), "--no-menu"}), -1);
    ASSERT_EQ(g_fe.running, 1);
    // A settings file the save cannot replace.
    ASSERT_EQ(std::remove(ini.c_str()), 0);
    ASSERT_EQ(mkdir(ini.c_str(), 0700), 0);
    g_fe.toast_text[0] = 0;
    g_fe.settings.volume = 55;
    EXPECT_EQ(fe_settings_save(), 0);
    EXPECT_STREQ(g_fe.toast_text, "Settings not saved: cannot write settings.ini: not a regular file");
    EXPECT_TRUE(fe_toast_showing());
    fe_step_frame();
    EXPECT_EQ(g_fe.running, 1);
    // A folder named as the plain "<name>.tmp" temporary is no obstacle.
    ASSERT_EQ(rmdir(ini.c_str()), 0);
    ASSERT_EQ(mkdir((ini + ".tmp").c_str(), 0700), 0);
    g_fe.toast_text[0] = 0;
    EXPECT_EQ(fe_settings_save(), 1);
    EXPECT_STREQ(g_fe.toast_text, "");
    EXPECT_NE(read_text(ini).find("volume = 55\n"), std::string::npos);
    fe_shutdown();

    // A per-user data folder that cannot be made: the program's folder is used, and said.
    std::string bin = dir / "bin", blocker = dir / "blocker";
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    ASSERT_TRUE(write_text(blocker, "a file where a folder would have to be"));
    std::string cmd = "cp '" + std::string(FE_FAKE_GAME) + "' '" + bin + "/game' && SDL_VIDEODRIVER=dummy " +
                      "SDL_AUDIODRIVER=dummy XDG_DATA_HOME='" + blocker + "/x' timeout 20 '" + bin + "/game' --rom '" +
                      rom_a + "' --no-menu --frames 2 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string log = read_text(bin + "/frontend.log");
    EXPECT_NE(log.find("] Data folder could not be made: settings and saves go to the program's folder\n"),
              std::string::npos)
        << log;
}

// One press of Alt+Return (in the menu or a game) or of F11 (in a game) is one
// switch: the key's repeats while it is held switch nothing and reach nothing else.
TEST_F(headless, FullscreenKeysSwitchOncePerPress) {
    const struct {
        const char *what;
        bool game;
        SDL_Scancode key;
        Uint16 mod;
    } rows[] = {
        {"Alt+Return in the menu", false, SDL_SCANCODE_RETURN, KMOD_LALT},
        {"right Alt+Return in a game", true, SDL_SCANCODE_RETURN, KMOD_RALT},
        {"F11 in a game", true, SDL_SCANCODE_F11, 0},
    };
    for (const auto &r : rows) {
        if (r.game)
            ASSERT_EQ(start({"--rom", rom_a.c_str(), "--no-menu"}), -1) << r.what;
        else
            ASSERT_EQ(start({}), -1) << r.what;
        ASSERT_EQ(g_fe.settings.fullscreen, 0) << r.what;
        const int depth = g_fe.page_depth, menu = g_fe.menu_open, running = g_fe.running;
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = r.key;
        e.key.keysym.mod = r.mod;
        for (int press = 0; press < 2; press++) {
            for (int repeat = 0; repeat < 6; repeat++) {
                e.key.repeat = repeat > 0;
                SDL_PushEvent(&e);
                passes(1);
                EXPECT_EQ(g_fe.settings.fullscreen, press == 0)
                    << r.what << ", press " << press << ", repeat " << repeat;
            }
            EXPECT_EQ(g_fe.page_depth, depth) << r.what;
            EXPECT_EQ(g_fe.menu_open, menu) << r.what;
            EXPECT_EQ(g_fe.running, running) << r.what;
        }
        fe_shutdown();
    }
}

// Full screen where no window manager does it (a cabinet's bare X screen):
// the window covers its display itself, so that the picture, laid out for
// the size SDL gives, is laid out for the size the window has; back in a
// window it has its size and place again. With a manager, it is asked; one
// that leaves the window at its size gets the same as a bare screen once it
// has had its time.
TEST_F(headless, FullScreenFillsTheDisplayWithOrWithoutAWindowManager) {
    SDL_Rect display{}, plain{};
    ASSERT_NO_FATAL_FAILURE(plain_start(&display, &plain));
    const int plain_x = plain.x, plain_y = plain.y, plain_w = plain.w, plain_h = plain.h;
    struct row {
        const char *what;
        bool bare;
        bool left_at_its_size; // the manager takes the request and leaves the window as it is
        std::vector<const char *> args;
    } rows[] = {
        {"no manager, --fullscreen", true, false, {"--fullscreen"}},
        {"no manager, switched", true, false, {}},
        {"a manager, --fullscreen", false, false, {"--fullscreen"}},
        {"a manager, switched", false, false, {}},
        {"a manager that leaves the window, --fullscreen", false, true, {"--fullscreen"}},
        {"a manager that leaves the window, switched", false, true, {}},
    };
    auto full = [&](const row &r, const char *when) {
        int x = -1, y = -1, w = 0, h = 0, ow = 0, oh = 0;
        SDL_GetWindowPosition(g_fe.window, &x, &y);
        SDL_GetWindowSize(g_fe.window, &w, &h);
        SDL_GetRendererOutputSize(g_fe.renderer, &ow, &oh);
        const Uint32 flags = SDL_GetWindowFlags(g_fe.window);
        EXPECT_EQ(g_fe.settings.fullscreen, 1) << r.what << when;
        EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({display.x, display.y, display.w, display.h}))
            << r.what << when;
        EXPECT_EQ(std::vector<int>({ow, oh}), std::vector<int>({display.w, display.h})) << r.what << when;
        EXPECT_EQ((flags & SDL_WINDOW_FULLSCREEN) != 0, !r.bare && !r.left_at_its_size) << r.what << when;
        EXPECT_EQ(g_fe.filled_by_hand, r.bare || r.left_at_its_size) << r.what << when;
    };
    auto windowed = [&](const row &r, const char *when) {
        int x = -1, y = -1, w = 0, h = 0;
        SDL_GetWindowPosition(g_fe.window, &x, &y);
        SDL_GetWindowSize(g_fe.window, &w, &h);
        EXPECT_EQ(g_fe.settings.fullscreen, 0) << r.what << when;
        EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({plain_x, plain_y, plain_w, plain_h}))
            << r.what << when;
        EXPECT_EQ(SDL_GetWindowFlags(g_fe.window) & SDL_WINDOW_FULLSCREEN, 0u) << r.what << when;
    };
    // A switch, then the time a manager has to do it.
    auto toggle = [&] {
        fe_toggle_fullscreen();
        passes_after_the_managers_time();
    };
    for (const row &r : rows) {
        ASSERT_TRUE(write_text(data + "settings.ini", "[display]\nvsync = 0\n"));
        bare_screen = r.bare;
        real_w = r.left_at_its_size ? plain_w : 0;
        real_h = r.left_at_its_size ? plain_h : 0;
        ASSERT_EQ(start(r.args), -1) << r.what;
        freeze_clock();
        passes_after_the_managers_time();
        if (r.args.empty()) {
            windowed(r, ", at start");
            toggle();
        }
        full(r, ", full screen");
        toggle();
        if (r.args.empty()) windowed(r, ", back in a window");
        toggle();
        full(r, ", full screen again");
        fe_shutdown();
    }
    bare_screen = false;
    real_w = real_h = 0;
}

// A start shows one window, once, as it will be: a full-screen start full
// screen from its first sight (asked of a window manager before it is shown,
// or covering the display where none does it), a windowed one at its size.
TEST_F(headless, StartShowsOneWindowAsItWillBe) {
    SDL_Rect display{}, plain{};
    ASSERT_NO_FATAL_FAILURE(plain_start(&display, &plain));
    struct row {
        const char *what;
        bool bare;
        const char *mode;
        bool asked;  // full screen asked of the window system
        bool covers; // the display by itself, else it has the window's own size
    } rows[] = {
        {"--fullscreen, a manager", false, "--fullscreen", true, false},
        {"--fullscreen, no manager", true, "--fullscreen", false, true},
        {"--windowed, a manager", false, "--windowed", false, false},
        {"--windowed, no manager", true, "--windowed", false, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        bare_screen = r.bare;
        g_sights = {};
        ASSERT_EQ(start({r.mode}), -1);
        freeze_clock();
        passes_after_the_managers_time();
        EXPECT_EQ(g_sights.made, 1);
        EXPECT_EQ(g_sights.shown_when_made, 0);
        EXPECT_EQ(g_sights.shows, 1);
        EXPECT_EQ((g_sights.flags & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP, r.asked);
        // SDL asks a window manager only once the window is mapped, which the
        // manager shows at its windowed size first: the frontend asks it itself
        // before the window is shown.
        EXPECT_EQ(g_sights.fullscreen_asks, r.asked ? 1 : 0);
        if (r.asked) {
            EXPECT_EQ(g_sights.flags_when_asked & SDL_WINDOW_SHOWN, 0u) << "asked before the window is shown";
            EXPECT_EQ(g_sights.flags_when_asked & SDL_WINDOW_FULLSCREEN_DESKTOP, Uint32(SDL_WINDOW_FULLSCREEN_DESKTOP));
        }
        if (r.covers) {
            const SDL_Rect &b = g_sights.box;
            EXPECT_EQ(std::vector<int>({b.x, b.y, b.w, b.h}),
                      std::vector<int>({display.x, display.y, display.w, display.h}));
        } else if (!r.asked) {
            EXPECT_EQ(std::vector<int>({g_sights.box.w, g_sights.box.h}), std::vector<int>({plain.w, plain.h}));
        }
        fe_shutdown();
    }
    bare_screen = false;
}

// What was presented by the time the set loads, and the size a window
// manager gives the window then (0 x 0: none).
std::vector<present_seen> g_presents_at_load;
SDL_Point g_grown_at_load;
void note_presents_at_load() {
    g_presents_at_load = g_presents;
    if (g_grown_at_load.x) SDL_SetWindowSize(g_fe.window, g_grown_at_load.x, g_grown_at_load.y);
}

// From its first sight the window shows the program's own picture, not the
// screen behind it: black over the whole of it as soon as it is shown
// (before the start-up makes its textures and loads the ROM set, which may
// take seconds), at the size it has (the
// display's at a full-screen start), again whenever that size changes before
// the menu's first frame, which then fills the window.
TEST_F(headless, WindowShowsItsOwnPictureFromItsFirstSight) {
    SDL_Rect display{}, plain{};
    ASSERT_NO_FATAL_FAILURE(plain_start(&display, &plain));
    const SDL_Point full = {display.w, display.h}, windowed = {plain.w, plain.h}, grown = {plain.w + 80, plain.h + 60};
    struct row {
        const char *what;
        bool bare;
        const char *mode;
        SDL_Point grown_at_load; // 0 x 0: the window keeps its size
        SDL_Point shown_at, then;
    } rows[] = {
        {"windowed, a manager", false, "--windowed", {}, windowed, windowed},
        {"windowed, no manager", true, "--windowed", {}, windowed, windowed},
        {"--fullscreen, a manager", false, "--fullscreen", {}, full, full},
        {"--fullscreen, no manager", true, "--fullscreen", {}, full, full},
        {"grown by its manager as the set loads", false, "--windowed", grown, windowed, grown},
    };
    auto whole_and_sized = [](const present_seen &p, SDL_Point size) {
        return std::vector<int>({p.output.x, p.output.y, p.viewport.x, p.viewport.y, p.window.x, p.window.y}) ==
               std::vector<int>({size.x, size.y, size.x, size.y, size.x, size.y});
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        bare_screen = r.bare;
        g_grown_at_load = r.grown_at_load;
        g_presents.clear();
        g_presents_at_load.clear();
        g_textures_before_a_picture = 0;
        g_black_asked_hidden = 0;
        g_watch_presents = true;
        fake_on_load = note_presents_at_load;
        ASSERT_EQ(start({"--rom", rom_a.c_str(), r.mode}), -1);
        fake_on_load = nullptr;
        const std::vector<present_seen> at_start = g_presents;
        auto first_shown = std::find_if(g_presents_at_load.begin(), g_presents_at_load.end(),
                                        [](const present_seen &p) { return p.shown; });
        ASSERT_NE(first_shown, g_presents_at_load.end()) << "nothing presented in the window before the set loads";
        EXPECT_EQ(g_textures_before_a_picture, 0) << "the start-up went on before the window showed a picture";
        EXPECT_EQ(g_black_asked_hidden, 1) << "the window system shows it black until then";
        for (auto p = first_shown; p != g_presents_at_load.end(); ++p) EXPECT_TRUE(p->black);
        EXPECT_TRUE(whole_and_sized(*first_shown, r.shown_at));
        ASSERT_FALSE(at_start.empty());
        EXPECT_TRUE(at_start.back().black);
        EXPECT_TRUE(whole_and_sized(at_start.back(), r.then)) << "after the start-up";
        freeze_clock();
        passes(1);
        ASSERT_GT(g_presents.size(), at_start.size());
        EXPECT_FALSE(g_presents.back().black) << "the menu's first frame";
        EXPECT_TRUE(whole_and_sized(g_presents.back(), r.then));
        g_watch_presents = false;
        fe_shutdown();
    }
    g_grown_at_load = {};
    bare_screen = false;
}

TEST_F(headless, VersionFromSettingsAndCommandLine) {
    write_text(data + "settings.ini", "[display]\nvsync = 0\n[ui]\nversion = fake_b\n");
    ASSERT_EQ(start({}), -1);
    EXPECT_EQ(g_fe.variant, 1);
    EXPECT_STREQ(g_fe.adapter->id, "fake_b");
    fe_shutdown();
    ASSERT_EQ(start({"--version", "nope"}), -1); // --version anywhere beats the settings
    EXPECT_EQ(g_fe.variant, 0);
    fe_shutdown();
}

// --frames N ends the run after exactly N frames, also where every pass falls
// behind and catches up four frames at a time.
TEST_F(headless, NoMenuRunsFramesAndQuitsAtTheLimit) {
    std::vector<const char *> args = {"fe_fake_game", "--rom", rom_a.c_str(), "--no-menu", "--frames", "12"};
    EXPECT_EQ(fe_run_suite(&fake_suite, int(args.size()), const_cast<char **>(args.data())), 0);
    EXPECT_EQ(g_fe.frame_count, 12u);
    EXPECT_NE(log_text().find("exit: 12 frames"), std::string::npos);
    for (const char *limit : {"1", "5", "10", "12"}) {
        ASSERT_EQ(start({"--rom", rom_a.c_str(), "--no-menu", "--frames", limit}), -1) << limit;
        freeze_clock();
        for (int pass = 0; pass < 20 && !g_fe.quit_requested; pass++) {
            g_fe.clock_ticks += g_fe.perf_freq / 10; // six frame periods: four frames are due
            fe_main_pass();
        }
        EXPECT_EQ(g_fe.quit_requested, 1) << limit;
        EXPECT_EQ(g_fe.frame_count, uint64_t(std::atoi(limit))) << limit;
        fe_shutdown();
    }
}

TEST_F(headless, VsyncThatDoesNotWaitIsPacedByTime) {
    // The dummy renderer's present returns at once even with vsync asked for:
    // a pass with no frame due must sleep until the next one rather than spin.
    write_text(data + "settings.ini", "[display]\nvsync = 1\n");
    ASSERT_EQ(start({"--rom", rom_a.c_str(), "--no-menu"}), -1);
    ASSERT_EQ(g_fe.settings.vsync, 1);
    passes(1);
    freeze_clock(); // no time passes for the game, so no frame is due
    g_fe.pace_acc_ms = 0;
    const uint64_t t0 = SDL_GetPerformanceCounter();
    passes(5);
    double wall = double(SDL_GetPerformanceCounter() - t0) * 1000.0 / double(SDL_GetPerformanceFrequency());
    EXPECT_GE(wall, 5 * 10.0); // each pass sleeps most of a frame period
    EXPECT_EQ(g_fe.running, 1);
    EXPECT_EQ(g_fe.present_returns_early, 1);
    fe_shutdown();
}

std::vector<uint8_t> decode_png(const std::string &path, unsigned *w, unsigned *h) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return {};
    img.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> out(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, out.data(), 0, nullptr)) return {};
    *w = img.width;
    *h = img.height;
    return out;
}

// The fake board's picture for its current state, as RGB bytes.
std::vector<uint8_t> expected_picture() {
    std::vector<uint32_t> px(64 * 48);
    fake_variants[0].video_frame_32(px.data());
    std::vector<uint8_t> rgb(64 * 48 * 3);
    fe_picture_to_rgb(px.data(), 64, 48, 0, rgb.data());
    return rgb;
}

TEST_F(headless, ScreenshotAtExitIsTheLastPicture) {
    std::string shot = dir / "last.png";
    std::string cmd = "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy XDG_DATA_HOME='" + dir.path + "' timeout 30 '" +
                      FE_FAKE_GAME + "' --rom '" + rom_a + "' --no-menu --frames 30 --rotate 1 --screenshot '" + shot +
                      "' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string log = log_text();
    size_t at = log.find("exit: ");
    ASSERT_NE(at, std::string::npos);
    unsigned frames = unsigned(std::strtoul(log.c_str() + at + 6, nullptr, 10));
    EXPECT_EQ(frames, 30u); // exactly, whatever the pacing
    unsigned w = 0, h = 0;
    std::vector<uint8_t> got = decode_png(shot, &w, &h);
    EXPECT_EQ(w, 64u); // unrotated whatever the rotation
    EXPECT_EQ(h, 48u);
    std::memset(&fake_board, 0, sizeof fake_board);
    for (unsigned i = 0; i < frames; i++) fake_board.acc = fake_board.acc * 31u + 1u; // every input word was 0
    EXPECT_EQ(got, expected_picture());
}

// --screenshot writes only where nothing is or over a regular file that may be
// written, following a link to its target; anything else is left as it was,
// the reason is said and the run ends with a failure status.
TEST_F(headless, ScreenshotAtExitReplacesOnlyWhatItMay) {
    struct row {
        const char *what;
        bool (*make)(const std::string &at); // at: the path given to --screenshot
        const char *refused;                 // the reason, or null when the PNG is written
        void (*also)(const std::string &at); // what else holds after a write
    } rows[] = {
        {"nothing there", [](const std::string &) { return true; }, nullptr, nullptr},
        {"writable file", [](const std::string &p) { return write_text(p, "old") && chmod(p.c_str(), 0640) == 0; },
         nullptr,
         [](const std::string &p) {
             struct stat st;
             ASSERT_EQ(stat(p.c_str(), &st), 0);
             EXPECT_EQ(st.st_mode & 07777, 0640u); // keeps its permissions
         }},
        {"link to nothing", [](const std::string &p) { return symlink("made.png", p.c_str()) == 0; }, nullptr,
         [](const std::string &p) {
             struct stat st;
             ASSERT_EQ(lstat(p.c_str(), &st), 0);
             EXPECT_TRUE(S_ISLNK(st.st_mode));
         }},
        {"a user's file named like a temporary", [](const std::string &p) { return write_text(p + ".tmp", "mine"); },
         nullptr, [](const std::string &p) { EXPECT_EQ(read_text(p + ".tmp"), "mine"); }},
        {"fifo", [](const std::string &p) { return mkfifo(p.c_str(), 0600) == 0; }, "not a regular file", nullptr},
        {"folder", [](const std::string &p) { return mkdir(p.c_str(), 0700) == 0; }, "not a regular file", nullptr},
        {"device", [](const std::string &p) { return mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
         "not a regular file", nullptr},
        {"read-only file", [](const std::string &p) { return write_text(p, "old") && chmod(p.c_str(), 0444) == 0; },
         "file is read-only", nullptr},
        {"link to a fifo",
         [](const std::string &p) {
             return mkfifo((p + ".fifo").c_str(), 0600) == 0 && symlink((p + ".fifo").c_str(), p.c_str()) == 0;
         },
         "not a regular file", nullptr},
    };
    auto snapshot = [](const std::string &folder) {
        // Every item with its kind, permissions and contents (as a hash).
        std::string out;
        fe_list_entry *list = nullptr;
        int n = fe_list_folder(folder.c_str(), &list);
        for (int i = 0; i < n; i++) {
            std::string p = folder + "/" + list[i].name;
            struct stat st {};
            lstat(p.c_str(), &st);
            out += std::string(list[i].name) + " " + std::to_string(st.st_mode) + " " +
                   (S_ISREG(st.st_mode) ? std::to_string(std::hash<std::string>{}(read_text(p))) : "") + "\n";
        }
        std::free(list);
        return out;
    };
    std::string a_fifo;
    int n = 0;
    for (const row &r : rows) {
        std::string folder = dir / ("shot" + std::to_string(n++));
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        std::string at = folder + "/last.png";
        if (!r.make(at)) {
            ASSERT_STREQ(r.what, "device") << "cannot make: " << r.what;
            continue; // making a device node needs the privilege
        }
        if (std::string(r.what) == "fifo") a_fifo = at;
        const std::string before = snapshot(folder);
        ASSERT_EQ(start({"--rom", rom_a.c_str(), "--no-menu", "--screenshot", at.c_str()}), -1) << r.what;
        fe_step_frame();
        fe_fetch_picture();
        fe_shutdown();
        const std::string said = "Screenshot failed: " + at + ": ";
        if (r.refused) {
            EXPECT_EQ(g_fe.exit_code, 1) << r.what;
            EXPECT_NE(log_text().find(said + r.refused + "\n"), std::string::npos) << r.what << "\n" << log_text();
            EXPECT_EQ(snapshot(folder), before) << r.what;
            continue;
        }
        EXPECT_EQ(g_fe.exit_code, 0) << r.what;
        EXPECT_EQ(log_text().find(said), std::string::npos) << r.what;
        unsigned w = 0, h = 0;
        EXPECT_EQ(decode_png(at, &w, &h), expected_picture()) << r.what;
        if (r.also) r.also(at);
        const bool user_tmp = std::string(r.what).find("temporary") != std::string::npos;
        EXPECT_EQ(temp_names(folder), user_tmp ? std::vector<std::string>{"last.png.tmp"} : std::vector<std::string>{})
            << r.what;
    }
    // The process itself ends with a failure status and says why on standard error.
    std::string err = dir / "err.txt";
    std::string cmd = "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy XDG_DATA_HOME='" + dir.path + "' timeout 30 '" +
                      FE_FAKE_GAME + "' --rom '" + rom_a + "' --no-menu --frames 3 --screenshot '" + a_fifo + "' 2>'" +
                      err + "'";
    int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(read_text(err).find("Screenshot failed: " + a_fifo + ": not a regular file\n"), std::string::npos);
}

TEST_F(headless, HelpPrintsAndLeavesSdlAlone) {
    std::string out = dir / "help.txt";
    std::string cmd = "timeout 10 '" + std::string(FE_FAKE_GAME) + "' --help > '" + out + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string text = read_text(out);
    EXPECT_NE(text.find("  --rom PATH        ROM archive (fakea.zip)\n"), std::string::npos);
    EXPECT_NE(text.find("  --version ID      start with this version: fake_a fake_b\n"
                        "                    (--rom then sets that version's ROM)\n"),
              std::string::npos);
    // Where the data folder is, by the suite's cleaned title.
    EXPECT_NE(text.find("Data folder (settings, saves, screenshots, movies, log): Velmorrow/Fake - Test_Suite under\n"),
              std::string::npos)
        << text;
    EXPECT_FALSE(fe_is_file((data + "frontend.log").c_str()));
    // A --version after --help names the version whose ROM the help names.
    cmd = "timeout 10 '" + std::string(FE_FAKE_GAME) + "' --help --version fake_b > '" + out + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_NE(read_text(out).find("  --rom PATH        ROM archive (fakeb.zip)\n"), std::string::npos);
    // The option lines, byte for byte as they have always been.
    const std::string options = "  --rom PATH        ROM archive (fakea.zip)\n"
                                "  --fullscreen      start fullscreen\n"
                                "  --windowed        start in a window\n"
                                "  --scale N         window size multiple\n"
                                "  --window WxH      exact window size (e.g. 1280x800)\n"
                                "  --portable        keep settings and saves beside the executable\n"
                                "  --state FILE      load a save-state file at start\n"
                                "  --no-menu         start the game immediately\n"
                                "  --rotate N        picture rotation in quarter turns (0-3; default: original)\n"
                                "  --frames N        quit after N frames (automated checks)\n"
                                "  --screenshot FILE write a PNG of the last frame at exit\n"
                                "  --profile FILE    use this game profile (JSON) instead of profiles/<id>.json\n"
                                "  --version ID      start with this version: fake_a fake_b\n"
                                "                    (--rom then sets that version's ROM)\n";
    EXPECT_EQ(text.substr(text.find('\n') + 1, options.size()), options);
    // Each option the help shows with a value wants one, as the last argument; the others take none.
    for (size_t at = 0; (at = text.find("\n  --", at)) != std::string::npos; at++) {
        const size_t name_end = text.find_first_of(" \n", at + 3);
        const std::string name = text.substr(at + 3, name_end - at - 3);
        const bool value = text[name_end] == ' ' && text[name_end + 1] != ' ';
        if (name == "--portable") continue; // its data folder would be the test program's own
        testing::internal::CaptureStderr();
        start({rom_a.c_str(), name.c_str()});
        const std::string err = testing::internal::GetCapturedStderr();
        if (value) {
            EXPECT_NE(err.find("ignored: " + name + " needs a value"), std::string::npos) << name << "\n" << err;
        } else {
            EXPECT_EQ(err.find("ignored: "), std::string::npos) << name << "\n" << err;
        }
        EXPECT_EQ(err.find("unknown option"), std::string::npos) << name;
        if (g_fe.window) fe_shutdown();
    }
}

std::string write_state_file(const std::string &path, uint32_t acc, uint32_t frame) {
    // Builds a container the way a slot save does, from a loaded fake board.
    scratch_dir tmp;
    fake_app(tmp);
    std::string rom = tmp / "r";
    fake_write_rom(rom.c_str(), 0);
    char err[100];
    fake_variants[0].load_and_start(rom.c_str(), err, sizeof err);
    fake_board.acc = acc;
    fake_board.frame = frame;
    std::vector<uint32_t> pic(64 * 48);
    g_fe.picture = pic.data();
    size_t size = 0;
    uint8_t *b = fe_state_build(&size);
    g_fe.picture = nullptr;
    write_text(path, std::string(reinterpret_cast<char *>(b), size));
    std::free(b);
    return path;
}

TEST_F(headless, StartStateRunsFromTheStoredBoard) {
    std::string st = write_state_file(dir / "start.fest", 4242, 500);
    fake_resets = 0;
    ASSERT_EQ(start({"--rom", rom_a.c_str(), "--state", st.c_str()}), -1);
    EXPECT_EQ(g_fe.running, 1);
    EXPECT_EQ(g_fe.menu_open, 0);
    EXPECT_EQ(fake_board.acc, 4242u);
    EXPECT_EQ(fake_resets, 0); // the board is not reset
    fe_step_frame();
    EXPECT_EQ(fake_board.frame, 501u);
    fe_shutdown();

    write_text(dir / "bad.fest", "FESTATE1");
    ASSERT_EQ(start({"--rom", rom_a.c_str(), "--state", (dir / "bad.fest").c_str()}), -1);
    EXPECT_EQ(g_fe.running, 0);
    EXPECT_NE(log_text().find("--state " + dir / "bad.fest" + " rejected: file is truncated"), std::string::npos);
    fe_shutdown();

    write_text(data + "settings.ini", "[display]\nvsync = 0\n"); // forget the ROM path
    ASSERT_EQ(start({"--state", st.c_str()}), -1);               // without a ROM it is not used, and says so
    EXPECT_EQ(g_fe.rom_loaded, 0);
    EXPECT_EQ(g_fe.running, 0);
    EXPECT_EQ(argument_notes(log_text()),
              std::vector<std::string>{"--state " + st + ": ignored, no ROM set is loaded"});
    fe_shutdown();
}

// Every file the program reads is refused unread when it is larger than the
// largest one the program takes, with a message that names the file.
TEST_F(headless, OversizedFilesAreRefusedUnreadAndNamed) {
    auto too_large = [](uint64_t max) {
        return "file is too large (" + std::to_string(max + 1) + " bytes; at most " + std::to_string(max) + ")";
    };
    // A start state.
    std::string big = dir / "big.fest";
    ASSERT_TRUE(sparse_file(big, fe_state_max_bytes + 1));
    ASSERT_EQ(start({"--rom", rom_a.c_str(), "--state", big.c_str()}), -1);
    EXPECT_EQ(g_fe.running, 0);
    EXPECT_NE(log_text().find("--state " + big + " rejected: " + too_large(fe_state_max_bytes) + "\n"),
              std::string::npos);
    // A slot: its page shows the reason, loading it shows the error page.
    char path[fe_path_max];
    fe_state_path(3, path);
    ASSERT_TRUE(sparse_file(path, fe_state_max_bytes + 1));
    fe_scan_slots();
    EXPECT_EQ(g_fe.slot_info[3].exists, 1);
    EXPECT_EQ(g_fe.slot_info[3].valid, 0);
    EXPECT_EQ(std::string(g_fe.slot_info[3].error), "slot03.fest: " + too_large(fe_state_max_bytes));
    EXPECT_EQ(fe_load_slot(3), 0);
    EXPECT_STREQ(g_fe.error_title, "Cannot load state");
    EXPECT_EQ(std::string(g_fe.error_message),
              "Slot 3 could not be loaded:\nslot03.fest: " + too_large(fe_state_max_bytes) +
                  "\n\nThe running game was not changed.");
    // One of the largest size is read (and found damaged).
    ASSERT_TRUE(sparse_file(path, fe_state_max_bytes));
    fe_scan_slots();
    EXPECT_STREQ(g_fe.slot_info[3].error, "not a save state");
    fe_shutdown();

    // A profile and the settings.
    std::string profile = dir / "big.json";
    ASSERT_TRUE(sparse_file(profile, fe_profile_max_bytes + 1));
    const std::string ini = data + "settings.ini";
    ASSERT_TRUE(sparse_file(ini, fe_settings_max_bytes + 1));
    ASSERT_EQ(start({"--profile", profile.c_str()}), -1);
    std::string log = log_text();
    EXPECT_NE(log.find("--profile " + profile + ": cannot read: " + too_large(fe_profile_max_bytes) + "\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(g_fe.profile.loaded, 0);
    EXPECT_NE(log.find(ini + " could not be read (" + too_large(fe_settings_max_bytes) + ")"), std::string::npos)
        << log;
    EXPECT_NE(std::strstr(g_fe.toast_text, "settings.ini could not be read"), nullptr) << g_fe.toast_text;
    fe_shutdown();
    struct stat st;
    ASSERT_EQ(stat(ini.c_str(), &st), 0);
    EXPECT_EQ(uint64_t(st.st_size), fe_settings_max_bytes + 1); // left as it was
}

TEST_F(headless, SaveToASlotAndLoadIt) {
    ASSERT_EQ(start({"--rom", rom_a.c_str(), "--no-menu"}), -1);
    for (int i = 0; i < 10; i++) fe_step_frame();
    fake_board_state saved = fake_board;
    ASSERT_EQ(fe_save_slot(3), 1);
    EXPECT_STREQ(g_fe.toast_text, "Saved to slot 3");
    char path[fe_path_max];
    fe_state_path(3, path);
    EXPECT_NE(std::string(path).find("/states/fake_a-1234ABCD/slot03.fest"), std::string::npos);
    for (int i = 0; i < 10; i++) fe_step_frame();
    g_fe.pace_acc_ms = 5;
    ASSERT_EQ(fe_load_slot(3), 1);
    EXPECT_EQ(std::memcmp(&fake_board, &saved, sizeof saved), 0);
    EXPECT_STREQ(g_fe.toast_text, "Loaded slot 3");
    EXPECT_EQ(g_fe.hold_inputs, 1);
    EXPECT_EQ(g_fe.pace_acc_ms, 0);

    EXPECT_EQ(fe_load_slot(4), 0);
    EXPECT_STREQ(g_fe.toast_text, "Slot 4 is empty");
    EXPECT_EQ(fe_load_slot(0), 0);
    EXPECT_STREQ(g_fe.toast_text, "No autosave yet");

    fe_state_path(5, path);
    write_text(path, "FESTATE1 damaged and far too short for anything useful here..............................");
    fake_board_state before = fake_board;
    EXPECT_EQ(fe_load_slot(5), 0);
    EXPECT_STREQ(g_fe.error_title, "Cannot load state");
    EXPECT_EQ(std::strncmp(g_fe.error_message, "Slot 5 could not be loaded:\n", 28), 0) << g_fe.error_message;
    EXPECT_NE(std::strstr(g_fe.error_message, "\n\nThe running game was not changed."), nullptr);
    EXPECT_EQ(std::memcmp(&fake_board, &before, sizeof before), 0);
    fe_scan_slots();
    EXPECT_EQ(g_fe.slot_info[3].valid, 1);
    EXPECT_NE(g_fe.slot_info[3].thumbnail, nullptr);
    EXPECT_EQ(g_fe.slot_info[5].exists, 1);
    EXPECT_EQ(g_fe.slot_info[5].valid, 0);
    EXPECT_STREQ(g_fe.slot_info[5].error, "file is damaged (checksum mismatch)");
    EXPECT_EQ(g_fe.slot_info[4].exists, 0);
    fe_shutdown();
}

struct virtual_pad {
    int index = -1;
    SDL_Joystick *joy = nullptr;
    void attach() {
        // The dummy window never has focus; let controller input through anyway.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, SDL_CONTROLLER_BUTTON_MAX, 0);
        joy = SDL_JoystickOpen(index);
    }
    void set(int button, bool down) {
        SDL_JoystickSetVirtualButton(joy, button, down ? 1 : 0);
        SDL_JoystickUpdate();
        SDL_GameControllerUpdate();
    }
    void detach() {
        SDL_JoystickClose(joy);
        SDL_JoystickDetachVirtual(index);
    }
    // Plugged in (a pass sees it), with its Y button as the rewind hotkey, held.
    void hold_rewind() {
        attach();
        fe_main_pass();
        g_fe.hotkeys[fe_hk_rewind].button = SDL_CONTROLLER_BUTTON_Y;
        set(SDL_CONTROLLER_BUTTON_Y, true);
    }
};

TEST_F(headless, ControllerHotPlug) {
    ASSERT_EQ(start({"--rom", rom_a.c_str(), "--no-menu"}), -1);
    EXPECT_EQ(g_fe.controller_count, 0);
    virtual_pad pad;
    pad.attach();
    ASSERT_GE(pad.index, 0) << SDL_GetError();
    passes(2);
    EXPECT_EQ(g_fe.controller_count, 1);
    EXPECT_STREQ(g_fe.toast_text, "Controller connected");
    pad.detach();
    passes(2);
    EXPECT_EQ(g_fe.controller_count, 0);
    EXPECT_STREQ(g_fe.toast_text, "Controller disconnected");
    fe_shutdown();
}

TEST_F(headless, PulsesAndHeldInputsAcrossTheMenu) {
    virtual_pad pad;
    start_with_pad(pad);
    fe_step_frame();
    pad.set(SDL_CONTROLLER_BUTTON_BACK, true); // coin 1, a 5-frame pulse
    int coin_frames = 0;
    for (int i = 0; i < 20; i++) {
        fe_step_frame();
        coin_frames += (g_fe.input_word & 0x8u) != 0;
    }
    EXPECT_EQ(coin_frames, 5);
    fe_open_menu(1);
    fe_close_menu();
    pad.set(SDL_CONTROLLER_BUTTON_A, true);
    for (int i = 0; i < 10; i++) {
        fe_step_frame();
        EXPECT_EQ(g_fe.input_word, 0u) << i; // no second pulse, held inputs ignored
    }
    pad.set(SDL_CONTROLLER_BUTTON_BACK, false);
    fe_step_frame();
    EXPECT_EQ(g_fe.input_word, 0u); // A is still held, so still ignored
    pad.set(SDL_CONTROLLER_BUTTON_A, false);
    fe_step_frame();
    pad.set(SDL_CONTROLLER_BUTTON_A, true);
    fe_step_frame();
    EXPECT_EQ(g_fe.input_word & 0xau, 0x2u); // everything was released once: A counts, no coin

    // Focus loss with pausing off keeps the game running and releases the
    // inputs; the pass sees no time go by, so no frame re-reads the pad.
    g_fe.settings.pause_on_focus_loss = 0;
    const uint64_t frames = g_fe.frame_count;
    push_focus_lost();
    passes(1);
    EXPECT_EQ(g_fe.menu_open, 0);
    EXPECT_EQ(g_fe.running, 1);
    EXPECT_EQ(g_fe.frame_count, frames);
    EXPECT_EQ(g_fe.was_pressed[3], 1);
    // Once a frame's time has passed the game runs on: the held A counts, the
    // released coin does not.
    g_fe.clock_ticks += g_fe.perf_freq / 50;
    passes(1);
    EXPECT_EQ(g_fe.frame_count, frames + 1);
    EXPECT_EQ(g_fe.input_word & 0xau, 0x2u);
    pad.detach();
    fe_shutdown();
}

TEST_F(headless, RecordAMovieAndPlayItBackToTheSameState) {
    virtual_pad pad;
    start_with_pad(pad);
    for (int i = 0; i < 5; i++) fe_step_frame(); // releases the held start inputs
    ASSERT_EQ(fe_movie_record(), 1);
    const fake_board_state start_state = fake_board;
    uint32_t seen = 0;
    for (int i = 0; i < 120; i++) {
        pad.set(SDL_CONTROLLER_BUTTON_A, (i / 3) % 2 == 0);
        pad.set(SDL_CONTROLLER_BUTTON_BACK, i % 40 == 7);
        fe_step_frame();
        seen |= g_fe.input_word;
    }
    pad.set(SDL_CONTROLLER_BUTTON_A, false);
    EXPECT_EQ(seen & 0x2u, 0x2u); // P1 A reached the game
    EXPECT_EQ(seen & 0x8u, 0x8u); // so did the coin pulse
    const fake_board_state end_state = fake_board;
    fe_movie_stop();
    EXPECT_STREQ(g_fe.toast_text, "Recording saved");
    for (int i = 0; i < 7; i++) fe_step_frame(); // move the game on
    ASSERT_EQ(fe_movie_play_latest(), 1);
    EXPECT_EQ(std::memcmp(&fake_board, &start_state, sizeof start_state), 0);
    pad.set(SDL_CONTROLLER_BUTTON_A, true); // live input is ignored during playback
    for (int i = 0; i < 120; i++) fe_step_frame();
    EXPECT_EQ(std::memcmp(&fake_board, &end_state, sizeof end_state), 0);
    EXPECT_NE(g_fe.movie_data, nullptr);
    fe_step_frame();
    EXPECT_EQ(g_fe.movie_data, nullptr);
    EXPECT_STREQ(g_fe.toast_text, "Playback finished after frame 120");
    pad.detach();
    fe_shutdown();
}

// Every successful load leaves the loaded moment's picture on screen, not the
// one from before it: a rewind step, a slot, the autosave and a movie's start.
TEST_F(headless, EveryLoadShowsTheLoadedPicture) {
    ASSERT_EQ(start({"--rom", rom_a.c_str(), "--no-menu"}), -1);
    g_fe.settings.rewind = 1;
    const size_t n = size_t(g_fe.adapter->width) * g_fe.adapter->height;
    auto board_picture = [&] {
        std::vector<uint32_t> p(n);
        g_fe.adapter->video_frame_32(p.data());
        return p;
    };
    struct load_case {
        const char *name;
        void (*keep)(); // at the moment the load must come back to
        int (*load)();
    } cases[] = {
        {"rewind step", [] {},
         [] {
             fe_rewind_step();
             return int(g_fe.rewinding);
         }},
        {"slot", [] { fe_save_slot(2); }, [] { return fe_load_slot(2); }},
        {"autosave", [] { fe_save_slot(0); }, [] { return fe_load_slot(0); }},
        {"movie start", [] { fe_movie_record(); },
         [] {
             fe_movie_stop();
             return fe_movie_play_latest();
         }},
    };
    for (const load_case &c : cases) {
        fe_start_game();
        for (int i = 0; i < 8; i++) // the ring's newest snapshot is this frame's
            fe_step_frame();
        c.keep();
        const std::vector<uint32_t> kept = board_picture();
        for (int i = 0; i < 3; i++) fe_step_frame();
        fe_fetch_picture();
        ASSERT_NE(std::vector<uint32_t>(g_fe.picture, g_fe.picture + n), kept) << c.name;
        const uint32_t uploads = g_fe.picture_uploads;
        ASSERT_EQ(c.load(), 1) << c.name;
        EXPECT_EQ(std::vector<uint32_t>(g_fe.picture, g_fe.picture + n), kept) << c.name;
        EXPECT_GT(g_fe.picture_uploads, uploads) << c.name << ": not uploaded";
        fe_movie_stop();
    }
    fe_shutdown();
}

TEST_F(headless, MovieStopsOnSlotLoadRewindAndRomLoad) {
    ASSERT_EQ(start({"--rom", rom_a.c_str(), "--no-menu"}), -1);
    fe_step_frame();
    ASSERT_EQ(fe_save_slot(1), 1);
    ASSERT_EQ(fe_movie_record(), 1);
    ASSERT_EQ(fe_load_slot(1), 1);
    EXPECT_EQ(g_fe.movie_file, nullptr);

    g_fe.settings.rewind = 1;
    fe_start_game();
    for (int i = 0; i < 12; i++) fe_step_frame();
    ASSERT_EQ(fe_movie_record(), 1);
    fe_rewind_step();
    EXPECT_EQ(g_fe.movie_file, nullptr);

    ASSERT_EQ(fe_movie_record(), 1);
    ASSERT_EQ(fe_load_rom(rom_a.c_str()), 1);
    EXPECT_EQ(g_fe.movie_file, nullptr);
    EXPECT_STREQ(g_fe.movie_label, "");
    fe_shutdown();
}

TEST_F(headless, RewindThroughTheMainLoop) {
    write_text(data + "settings.ini", "[display]\nvsync = 0\n[ui]\nrewind = 1\n");
    ASSERT_EQ(start({"--rom", rom_a.c_str(), "--no-menu"}), -1);
    freeze_clock(); // no pass runs a frame that would add a snapshot
    ASSERT_NE(g_fe.rewind.entries, nullptr);
    for (int i = 0; i < 40; i++) fe_step_frame();
    ASSERT_EQ(g_fe.rewind.count, 10);
    virtual_pad pad;
    pad.hold_rewind();
    uint64_t frames_before = g_fe.frame_count;
    passes(3);
    EXPECT_EQ(g_fe.rewinding, 1);
    EXPECT_EQ(g_fe.rewind.count, 7);
    EXPECT_EQ(fake_board.frame, 32u);
    EXPECT_EQ(g_fe.frame_count, frames_before); // no frame runs while rewinding
    passes(20);
    EXPECT_EQ(g_fe.rewind.count, 1);
    pad.set(SDL_CONTROLLER_BUTTON_Y, false);
    passes(2);
    EXPECT_EQ(g_fe.rewinding, 0);
    pad.detach();
    fe_shutdown();
}

TEST_F(headless, RingIsMadeWhenAGameStartsFromASlot) {
    write_text(data + "settings.ini", "[display]\nvsync = 0\n[ui]\nrewind = 1\n");
    std::string st = write_state_file(dir / "s.fest", 1, 2);
    ASSERT_EQ(start({"--rom", rom_a.c_str(), "--state", st.c_str()}), -1);
    EXPECT_EQ(g_fe.running, 1);
    passes(2);
    EXPECT_NE(g_fe.rewind.entries, nullptr);
    fe_shutdown();
}

void push_drop(const std::string &path) {
    SDL_Event e{};
    e.type = SDL_DROPFILE;
    e.drop.file = SDL_strdup(path.c_str());
    SDL_PushEvent(&e);
}

TEST_F(headless, DroppedFiles) {
    ASSERT_EQ(start({}), -1);
    ASSERT_EQ(g_fe.menu_open, 1);
    push_drop(junk);
    passes(1);
    EXPECT_STREQ(g_fe.error_title, "ROM not usable");
    EXPECT_EQ(std::strncmp(g_fe.error_message, "junk.bin\n\n", 10), 0);
    EXPECT_NE(std::strstr(g_fe.error_message, "Expected: fakea.zip (unmodified set)."), nullptr);
    EXPECT_EQ(g_fe.pages[g_fe.page_depth - 1], 15);

    g_fe.page_depth = 1;
    push_drop(rom_a);
    passes(1);
    EXPECT_EQ(g_fe.rom_loaded, 1);
    EXPECT_STREQ(g_fe.toast_text, "ROM ready: fakea.zip");
    EXPECT_EQ(g_fe.page_depth, 1); // the browser page was popped again
    EXPECT_NE(read_text(data + "settings.ini").find("rom_fake_a = " + rom_a), std::string::npos);

    // While a game runs with the menu closed, the drop opens the menu for its question.
    fe_start_game();
    g_fe.menu_open = 0;
    g_fe.page_depth = 0;
    std::string copy = dir / "copy_a.zip";
    fake_write_rom(copy.c_str(), 0);
    push_drop(copy);
    passes(1);
    EXPECT_EQ(g_fe.menu_open, 1);
    EXPECT_EQ(g_fe.pages[g_fe.page_depth - 1], 14);
    EXPECT_EQ(g_fe.dialog_type, 10);
    EXPECT_STREQ(g_fe.dialog_text, "Switch to copy_a.zip? The current game will end.");
    EXPECT_STREQ(g_fe.dialog_path, copy.c_str());
    EXPECT_EQ(g_fe.running, 1);
    fe_shutdown();
}

TEST_F(headless, FocusLossQuitAndAutosave) {
    ASSERT_EQ(start({"--rom", rom_a.c_str(), "--no-menu"}), -1);
    EXPECT_EQ(g_fe.running, 1);
    fe_step_frame(); // a game with progress to keep
    passes(1);
    push_focus_lost();
    passes(1);
    EXPECT_EQ(g_fe.menu_open, 1);
    EXPECT_EQ(g_fe.pages[0], 1);
    SDL_Event q{};
    q.type = SDL_QUIT;
    SDL_PushEvent(&q);
    passes(1);
    EXPECT_EQ(g_fe.quit_requested, 1);
    EXPECT_EQ(g_fe.running, 0);
    char path[fe_path_max];
    fe_state_path(0, path);
    EXPECT_TRUE(fe_is_file(path));
    fe_shutdown();
}

TEST_F(headless, FailingFrameStopsTheGameWithTheErrorPage) {
    ASSERT_EQ(start({"--rom", rom_a.c_str(), "--no-menu"}), -1);
    fake_fail_at_frame = 3;
    for (int i = 0; i < 3; i++) fe_step_frame();
    EXPECT_EQ(g_fe.running, 0);
    EXPECT_EQ(g_fe.rom_loaded, 1);
    EXPECT_STREQ(g_fe.error_title, "The game stopped");
    EXPECT_EQ(std::strncmp(g_fe.error_message, "fake failure at frame 3\n\n", 25), 0);
    EXPECT_EQ(g_fe.menu_open, 1);
    EXPECT_EQ(g_fe.pages[0], 15);
    fe_shutdown();
}

// The texts of the frames drawn while it lives; a pass that draws no text draws no frame here.
std::vector<std::string> *g_texts;
struct drawn_texts {
    std::vector<std::string> texts;
    drawn_texts() {
        g_texts = &texts;
        fe_observe_text([](const char *text, const SDL_Rect &) { g_texts->push_back(text); });
    }
    ~drawn_texts() { fe_observe_text(nullptr); }
    bool has(const char *text) const { return std::find(texts.begin(), texts.end(), text) != texts.end(); }
};

void push_key(SDL_Scancode sc) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = sc;
    e.key.state = SDL_PRESSED;
    SDL_PushEvent(&e);
}

// One pass `ms` after the one before; true when it drew a frame.
bool pass_draws(int ms, drawn_texts &seen) {
    g_fe.clock_ticks += g_fe.perf_freq * uint64_t(ms) / 1000;
    seen.texts.clear();
    fe_main_pass();
    return !seen.texts.empty();
}

// Passes of 20 ms until one draws nothing; how many drew (at most 50).
int passes_until_still(drawn_texts &seen) {
    int n = 0;
    while (n < 50 && pass_draws(20, seen)) n++;
    return n;
}

// Window Size on the Display page: a size the screen cannot hold stays
// chosen and says what the window is, and each step gives a window the
// screen holds, the largest one it holds where the step asks for more.
TEST_F(headless, WindowSizeStepsGiveWindowsTheScreenHolds) {
    ASSERT_TRUE(write_text(data + "settings.ini", "[display]\nvsync = 0\nwindow_scale = 8\n"));
    ASSERT_EQ(start({}, tall_suite()), -1);
    freeze_clock();
    fe_push_page(fe_pg_display);
    g_fe.page_selection[fe_pg_display] = 1; // Window Size
    drawn_texts seen;
    struct row {
        SDL_Scancode key;
        int presses;
        int scale, w, h;
        const char *value;
    } rows[] = {
        {SDL_SCANCODE_LEFT, 0, 8, 896, 672, "<  8x (3x to fit the screen)  >"},
        {SDL_SCANCODE_LEFT, 1, 7, 896, 672, "<  7x (3x to fit the screen)  >"},
        {SDL_SCANCODE_LEFT, 4, 3, 896, 672, "<  3x  >"},
        {SDL_SCANCODE_LEFT, 1, 2, 597, 448, "<  2x  >"},
        {SDL_SCANCODE_RIGHT, 2, 4, 896, 672, "<  4x (3x to fit the screen)  >"},
    };
    for (const row &r : rows) {
        for (int i = 0; i < r.presses; i++) {
            push_key(r.key);
            pass_draws(20, seen);
        }
        pass_draws(20, seen); // the page shows the step
        int w = 0, h = 0;
        SDL_GetWindowSize(g_fe.window, &w, &h);
        EXPECT_EQ(g_fe.settings.window_scale, r.scale) << r.value;
        EXPECT_EQ(std::vector<int>({w, h}), std::vector<int>({r.w, r.h})) << r.value;
        EXPECT_TRUE(seen.has(r.value)) << r.value << ::testing::PrintToString(seen.texts);
    }
    push_key(SDL_SCANCODE_ESCAPE);
    passes(1);
    fe_shutdown();
    EXPECT_EQ(stored("display", "window_scale", "none"), "4");
}

TEST_F(headless, StillScreenIsDrawnOnlyWhenItChanges) {
    ASSERT_EQ(start({"--rom", rom_a.c_str()}), -1);
    ASSERT_EQ(g_fe.menu_open, 1);
    freeze_clock();
    drawn_texts seen;
    // The menu fades in and its highlight settles; then nothing is drawn for
    // as long as nothing changes, up to the once-a-second redraw.
    EXPECT_LT(passes_until_still(seen), 50);
    for (int i = 0; i < 40; i++) ASSERT_FALSE(pass_draws(20, seen)) << "pass " << i << " of a still menu drew";
    EXPECT_EQ(fe_still_wait_ms(), 1000 - 20 * 41);
    EXPECT_TRUE(pass_draws(1000 - 20 * 41, seen));
    EXPECT_EQ(fe_still_wait_ms(), 1000);

    // A key draws at once, and the pass after shows the selection it moved.
    push_key(SDL_SCANCODE_DOWN);
    EXPECT_TRUE(pass_draws(0, seen));
    EXPECT_TRUE(pass_draws(20, seen));
    EXPECT_EQ(g_fe.page_selection[0], 1);
    EXPECT_LT(passes_until_still(seen), 20);

    // A toast raised between passes is drawn in the next one, and the frame
    // drawn when it runs out no longer shows it.
    fe_toast("Slot %d", 4);
    EXPECT_TRUE(pass_draws(20, seen));
    EXPECT_TRUE(seen.has("Slot 4"));
    const uint64_t until = g_fe.toast_until; // two seconds from that frame
    EXPECT_EQ(until, g_fe.clock_ticks + 2 * g_fe.perf_freq);
    EXPECT_TRUE(pass_draws(1000, seen)); // the once-a-second redraw
    EXPECT_TRUE(seen.has("Slot 4"));
    int left = int((until - g_fe.clock_ticks) * 1000 / g_fe.perf_freq);
    EXPECT_EQ(fe_still_wait_ms(), left);
    EXPECT_FALSE(pass_draws(left - 1, seen));
    EXPECT_TRUE(pass_draws(1, seen));
    EXPECT_FALSE(seen.has("Slot 4"));

    // Paused with the menu closed: the same still screen.
    fe_start_game();
    fe_close_menu();
    g_fe.clock_ticks += g_fe.perf_freq / 10;
    passes(1);
    ASSERT_EQ(g_fe.running, 1);
    push_key(SDL_SCANCODE_P);
    EXPECT_TRUE(pass_draws(20, seen));
    ASSERT_EQ(g_fe.paused, 1);
    EXPECT_TRUE(seen.has("PAUSED"));
    EXPECT_LT(passes_until_still(seen), 5);
    for (int i = 0; i < 40; i++) ASSERT_FALSE(pass_draws(20, seen)) << "pass " << i << " of a paused game drew";
    fe_shutdown();
}

TEST_F(headless, PlayResumesWithoutCatchingUpTheStillTime) {
    ASSERT_EQ(start({"--rom", rom_a.c_str(), "--no-menu"}), -1);
    freeze_clock();
    drawn_texts seen;
    pass_draws(20, seen);
    push_key(SDL_SCANCODE_P);
    pass_draws(20, seen);
    ASSERT_EQ(g_fe.paused, 1);
    // The loop waits a second for an event; the pass that resumes runs no
    // frame for that second and the next ones follow the game's rate.
    uint64_t frames = g_fe.frame_count;
    push_key(SDL_SCANCODE_P);
    pass_draws(1000, seen);
    ASSERT_EQ(g_fe.paused, 0);
    EXPECT_EQ(g_fe.frame_count, frames);
    pass_draws(20, seen);
    EXPECT_EQ(g_fe.frame_count, frames + 1);
    fe_shutdown();
}

TEST_F(headless, FpsCountsPlayingTimeAndTheFramesShownWhileRewinding) {
    write_text(data + "settings.ini", "[display]\nvsync = 0\n[ui]\nrewind = 1\n");
    ASSERT_EQ(start({"--rom", rom_a.c_str(), "--no-menu", "--window", "320x240"}), -1);
    freeze_clock();
    drawn_texts seen;
    // Each 1 s window of 20 ms passes runs the game's 59.64 fps, give or take
    // the frame a window can gain or lose and the pass it can run over.
    auto at_game_rate = [] { return g_fe.fps >= 57.0 && g_fe.fps <= 61.0; };
    for (int i = 0; i < 52; i++) pass_draws(20, seen);
    ASSERT_TRUE(at_game_rate()) << g_fe.fps;
    push_key(SDL_SCANCODE_P);
    pass_draws(20, seen);
    ASSERT_EQ(g_fe.paused, 1);
    for (int i = 0; i < 10; i++) pass_draws(500, seen);
    push_key(SDL_SCANCODE_P);
    for (int i = 0; i < 52; i++) {
        pass_draws(20, seen);
        ASSERT_TRUE(at_game_rate()) << g_fe.fps << " fps " << i << " passes after the pause";
    }

    // Rewinding shows one snapshot a pass: 50 frames a second at 20 ms a pass.
    for (int i = 0; i < 420; i++) fe_step_frame();
    ASSERT_GE(g_fe.rewind.count, 102);
    virtual_pad pad;
    pad.hold_rewind();
    for (int i = 0; i < 100; i++) pass_draws(20, seen);
    EXPECT_EQ(g_fe.rewinding, 1);
    EXPECT_NEAR(g_fe.fps, 50.0, 1.0);
    pad.detach();
    fe_shutdown();
}

SDL_Event key_event(Uint32 type, SDL_Scancode sc, Uint16 mod = KMOD_NONE) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    e.key.keysym.mod = mod;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    return e;
}

SDL_Event down(SDL_Scancode sc, Uint16 mod = KMOD_NONE) { return key_event(SDL_KEYDOWN, sc, mod); }
SDL_Event up(SDL_Scancode sc, Uint16 mod = KMOD_NONE) { return key_event(SDL_KEYUP, sc, mod); }

// P1 Up's key, bound by default to this, captured from the controls page.
constexpr int unchanged = SDL_SCANCODE_UP;
void capture_p1_up() {
    fe_bindings_defaults();
    g_fe.settings.fullscreen = 0;
    fe_open_menu(fe_pg_main);
    fe_push_page(fe_pg_controls);
    fe_start_capture(0, 0, 0);
}

SDL_Event window_event(Uint8 which) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = which;
    return e;
}

void push_all(const std::vector<SDL_Event> &events) {
    for (SDL_Event e : events) SDL_PushEvent(&e);
}

std::vector<int> page_stack() { return std::vector<int>(g_fe.pages, g_fe.pages + g_fe.page_depth); }

// Damaged copies of a state file, each with the reason its refusal gives.
struct spoilt_state {
    const char *what;
    std::function<void(std::string &)> spoil;
    const char *reason;
};
const spoilt_state g_spoilt_states[] = {
    {"damaged", [](std::string &b) { b[b.size() / 2] ^= 0x40; }, "file is damaged (checksum mismatch)"},
    {"truncated", [](std::string &b) { b.resize(40); }, "file is truncated"},
    {"cut in half", [](std::string &b) { b.resize(b.size() / 2); }, "file is damaged (checksum mismatch)"},
};

std::string spoilt_state_file(const scratch_dir &dir, const spoilt_state &s) {
    std::string bytes = read_text(write_state_file(dir / "good.fest", 4242, 500));
    s.spoil(bytes);
    const std::string path = dir / "spoilt.fest";
    EXPECT_TRUE(write_text(path, bytes));
    return path;
}

// A run that counts its frames with a --state file it cannot load plays
// from power-on, and ends with an error status and the reason on standard
// error: a script does not take the power-on picture for the one it asked for.
TEST_F(headless, RefusedStartStateFailsARunThatCountsItsFrames) {
    auto run = [&](const std::string &state, std::string *err_text) {
        const std::string err = dir / "err.txt", shot = dir / "shot.png";
        std::string cmd = "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy XDG_DATA_HOME='" + dir.path + "' timeout 20 '" +
                          FE_FAKE_GAME + "' --rom '" + rom_a + "' --state '" + state +
                          "' --no-menu --frames 5 --screenshot '" + shot + "' 2>'" + err + "'";
        int status = std::system(cmd.c_str());
        *err_text = read_text(err);
        EXPECT_TRUE(fe_is_file(shot.c_str())) << "the run played on to its end";
        std::remove(shot.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    std::string err;
    for (const spoilt_state &s : g_spoilt_states) {
        SCOPED_TRACE(s.what);
        const std::string path = spoilt_state_file(dir, s);
        EXPECT_EQ(run(path, &err), 1);
        EXPECT_NE(err.find("--state " + path + " rejected: " + s.reason + "\n"), std::string::npos) << err;
    }
    EXPECT_EQ(run(dir / "missing.fest", &err), 1);
    EXPECT_NE(err.find("--state " + dir / "missing.fest" + " rejected: cannot read file ("), std::string::npos) << err;
    // The state it can load ends the run normally.
    EXPECT_EQ(run(write_state_file(dir / "start.fest", 4242, 500), &err), 0) << err;
}

// In a window a --state file that cannot be loaded is shown as a slot that
// cannot be loaded is, on the error page over the first screen, and play is
// from power-on: over the main menu, or over the game with --no-menu, which
// runs on once the page is closed.
TEST_F(headless, RefusedStartStateIsShownInTheWindow) {
    for (bool no_menu : {false, true})
        for (const spoilt_state &s : g_spoilt_states) {
            SCOPED_TRACE(std::string(s.what) + (no_menu ? ", --no-menu" : ", the menu"));
            const std::string path = spoilt_state_file(dir, s);
            std::vector<const char *> args = {"--rom", rom_a.c_str(), "--state", path.c_str()};
            if (no_menu) args.push_back("--no-menu");
            fake_resets = 0;
            ASSERT_EQ(start(args), -1);
            freeze_clock();
            passes(1);
            EXPECT_EQ(page_stack(),
                      no_menu ? std::vector<int>({fe_pg_error}) : std::vector<int>({fe_pg_main, fe_pg_error}));
            EXPECT_STREQ(g_fe.error_title, "Cannot load state");
            EXPECT_EQ(std::string(g_fe.error_message),
                      std::string("The --state file spoilt.fest could not be loaded:\n") + s.reason +
                          "\n\nThe game starts from power-on.");
            EXPECT_NE(log_text().find("--state " + path + " rejected: " + s.reason + "\n"), std::string::npos);
            EXPECT_EQ(g_fe.running, no_menu ? 1 : 0);
            if (no_menu) {
                EXPECT_EQ(fake_resets, 1) << "from power-on";
                EXPECT_NE(fake_board.acc, 4242u);
                push_all({down(SDL_SCANCODE_RETURN), up(SDL_SCANCODE_RETURN)});
                passes(2);
                EXPECT_EQ(g_fe.menu_open, 0) << "the game runs on";
            }
            fe_shutdown();
            EXPECT_EQ(g_fe.exit_code, 0);
        }
}

SDL_Event motion_event(SDL_Point at) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = SDL_GetWindowID(g_fe.window);
    e.motion.x = at.x;
    e.motion.y = at.y;
    return e;
}

// A left click at `at` in the window: its press and its release.
std::vector<SDL_Event> click_events(SDL_Point at) {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = SDL_GetWindowID(g_fe.window);
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = SDL_PRESSED;
    e.button.clicks = 1;
    e.button.x = at.x;
    e.button.y = at.y;
    SDL_Event release = e;
    release.type = SDL_MOUSEBUTTONUP;
    release.button.state = SDL_RELEASED;
    return {e, release};
}

// Where the list the last frame drew stands in the window, and the window's
// corner on the screen then.
struct list_place {
    SDL_Point corner;
    int x, width, top, step, shown;
    // A point in item's row (the list not scrolled), in the window.
    SDL_Point row(int item) const {
        EXPECT_LT(item, shown) << "no row of the list stands there";
        return {x + width / 2, top + item * step + step / 3};
    }
    // The same point on the screen.
    SDL_Point on_screen(int item) const { return {corner.x + row(item).x, corner.y + row(item).y}; }
};

list_place list_now() {
    list_place l{{0, 0}, g_fe.list_x, g_fe.list_width, g_fe.list_top, g_fe.list_row_height, g_fe.list_rows};
    SDL_GetWindowPosition(g_fe.window, &l.corner.x, &l.corner.y);
    return l;
}

// The window system says the pointer is there on the screen from now on.
void pointer_on_screen(SDL_Point at) {
    g_fe.pointer_told = 1;
    g_fe.pointer_told_x = at.x;
    g_fe.pointer_told_y = at.y;
}

// SDL has no call that holds a key down: its keyboard state is set as a held key sets it.
void hold_key(SDL_Scancode sc, bool down) { const_cast<Uint8 *>(SDL_GetKeyboardState(nullptr))[sc] = down; }

// Return with either Alt held switches full screen and is nothing else: no
// menu item, no dialog answer, no captured key and no game input.
// A key's press, its repeats while it is held (Shift tapped after the first of them, where
// asked), and its release.
struct key_press {
    SDL_Scancode key;
    int repeats;
    bool shift_tapped = false;
};

std::vector<SDL_Event> press_events(const std::vector<key_press> &presses) {
    std::vector<SDL_Event> out;
    for (const key_press &p : presses) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = p.key;
        e.key.state = SDL_PRESSED;
        for (int r = 0; r <= p.repeats; r++) {
            e.key.repeat = r > 0;
            out.push_back(e);
            if (r != 1 || !p.shift_tapped) continue;
            SDL_Event shift{};
            shift.type = SDL_KEYDOWN;
            shift.key.keysym.scancode = SDL_SCANCODE_LSHIFT;
            shift.key.keysym.mod = KMOD_LSHIFT;
            shift.key.state = SDL_PRESSED;
            out.push_back(shift);
            shift.type = SDL_KEYUP;
            shift.key.keysym.mod = KMOD_NONE;
            shift.key.state = SDL_RELEASED;
            out.push_back(shift);
        }
        e.type = SDL_KEYUP;
        e.key.state = SDL_RELEASED;
        e.key.repeat = 0;
        out.push_back(e);
    }
    return out;
}

// A burst typed ahead as X gives it: a key's release followed within a
// moment by another press of the key is taken for auto-repeat, even with
// other keys between, so that release never comes and the press comes
// marked as a repeat.
std::vector<SDL_Event> as_typed_ahead(std::vector<SDL_Event> events) {
    std::vector<SDL_Event> out;
    for (size_t i = 0; i < events.size(); i++) {
        const SDL_Event &e = events[i];
        auto again = std::find_if(events.begin() + long(i) + 1, events.end(), [&](const SDL_Event &n) {
            return n.type == SDL_KEYDOWN && n.key.keysym.scancode == e.key.keysym.scancode;
        });
        if (e.type == SDL_KEYUP && again != events.end())
            again->key.repeat = 1;
        else
            out.push_back(e);
    }
    return out;
}

// Menu presses that come within one pass (typed ahead while the program
// starts, or on a busy machine) each act once, in their order, as they do one
// pass apart: "Page Up, Down five times, Enter" opens the item five rows
// down instead of starting the game with one Enter, each repeat of a held
// key moves once, a held key's repeats stay repeats with Shift tapped between
// them (a modifier is no other key pressed), and a key capture takes its key
// and leaves the presses after it to the page.
TEST_F(headless, PressesWithinOnePassEachActOnceInOrder) {
    const int display_row = 5, controls_row = 7; // of the main menu without a game
    struct row {
        const char *what;
        std::vector<key_press> presses;
        std::vector<int> stack;
        int main_row, window_scale;
        int p1_up, p1_a; // the keys bound afterwards
    } rows[] = {
        {"Page Up, Down five times, Enter",
         {{SDL_SCANCODE_PAGEUP, 0},
          {SDL_SCANCODE_DOWN, 0},
          {SDL_SCANCODE_DOWN, 0},
          {SDL_SCANCODE_DOWN, 0},
          {SDL_SCANCODE_DOWN, 0},
          {SDL_SCANCODE_DOWN, 0},
          {SDL_SCANCODE_RETURN, 0}},
         {fe_pg_main, fe_pg_display},
         display_row,
         3,
         SDL_SCANCODE_UP,
         SDL_SCANCODE_A},
        {"Down held through four repeats, Enter",
         {{SDL_SCANCODE_DOWN, 4}, {SDL_SCANCODE_RETURN, 0}},
         {fe_pg_main, fe_pg_display},
         display_row,
         3,
         SDL_SCANCODE_UP,
         SDL_SCANCODE_A},
        {"into a page, Down, Right held through a repeat, Escape",
         {{SDL_SCANCODE_DOWN, 4},
          {SDL_SCANCODE_RETURN, 0},
          {SDL_SCANCODE_DOWN, 0},
          {SDL_SCANCODE_RIGHT, 1},
          {SDL_SCANCODE_ESCAPE, 0}},
         {fe_pg_main},
         display_row,
         5,
         SDL_SCANCODE_UP,
         SDL_SCANCODE_A},
        {"into a page, Down, Enter held through two repeats with Shift tapped between them",
         {{SDL_SCANCODE_DOWN, 4}, {SDL_SCANCODE_RETURN, 0}, {SDL_SCANCODE_DOWN, 0}, {SDL_SCANCODE_RETURN, 2, true}},
         {fe_pg_main, fe_pg_display},
         display_row,
         4,
         SDL_SCANCODE_UP,
         SDL_SCANCODE_A},
        {"into the controls, Enter Q Down Enter W: P1 Up then P1 A bound",
         {{SDL_SCANCODE_DOWN, 6},
          {SDL_SCANCODE_RETURN, 0},
          {SDL_SCANCODE_DOWN, 3},
          {SDL_SCANCODE_RETURN, 0},
          {SDL_SCANCODE_Q, 0},
          {SDL_SCANCODE_DOWN, 0},
          {SDL_SCANCODE_RETURN, 0},
          {SDL_SCANCODE_W, 0}},
         {fe_pg_main, fe_pg_controls},
         controls_row,
         3,
         SDL_SCANCODE_Q,
         SDL_SCANCODE_W},
    };
    struct outcome {
        std::vector<int> stack, selections;
        int running, window_scale, p1_up, p1_a;
        bool operator==(const outcome &) const = default;
    };
    auto run = [&](const row &r, bool together) {
        EXPECT_TRUE(write_text(data + "settings.ini", "[display]\nvsync = 0\n")); // the run before saved its own
        EXPECT_EQ(start({"--rom", rom_a.c_str()}), -1) << r.what;
        freeze_clock();
        passes(1); // the start-up's own events
        const std::vector<SDL_Event> events =
            together ? as_typed_ahead(press_events(r.presses)) : press_events(r.presses);
        for (SDL_Event e : events) {
            SDL_PushEvent(&e);
            if (!together) passes(1);
        }
        // Until every event has been taken (a guard against a hang; one pass an event is enough).
        for (size_t i = 0;
             i <= events.size() && SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0; i++)
            passes(1);
        passes(1);
        outcome o{page_stack(),        {}, g_fe.running, g_fe.settings.window_scale, g_fe.bindings[0].key,
                  g_fe.bindings[1].key};
        for (int p : o.stack) o.selections.push_back(g_fe.page_selection[p]);
        fe_shutdown();
        return o;
    };
    for (const row &r : rows) {
        const outcome apart = run(r, false), together = run(r, true);
        auto said = [](const outcome &o) {
            return "pages " + ::testing::PrintToString(o.stack) + " on rows " + ::testing::PrintToString(o.selections) +
                   ", scale " + std::to_string(o.window_scale) + ", P1 Up and P1 A on keys " + std::to_string(o.p1_up) +
                   " and " + std::to_string(o.p1_a);
        };
        EXPECT_EQ(together, apart) << r.what << ": " << said(together) << " against " << said(apart);
        EXPECT_EQ(together.stack, r.stack) << r.what;
        EXPECT_EQ(together.selections.empty() ? -1 : together.selections.front(), r.main_row) << r.what;
        EXPECT_EQ(together.running, 0) << r.what << ": no Enter fell on Start Game";
        EXPECT_EQ(together.window_scale, r.window_scale) << r.what;
        EXPECT_EQ(std::vector<int>({together.p1_up, together.p1_a}), std::vector<int>({r.p1_up, r.p1_a})) << r.what;
    }
}

// A click opens the row under it wherever the pointer is when the pass takes
// the click: moved on after it, or where it was before it moved to the click
// with no motion read (SDL's pointer is where the events it has read left
// it). A click is a choice: it opens the row under it also while the pointer
// rests where the window opened, which chooses nothing, whether the window
// system tells where the pointer is on the screen or not, and where the
// window moved under the still pointer since SDL's last motion (SDL then
// tells the click at that motion's place; the window system knows better)
// until the pointer moves on: the click is where it was moved to.
TEST_F(headless, ClickActsWhereItWasMade) {
    ASSERT_EQ(start({"--rom", rom_a.c_str()}), -1);
    freeze_clock();
    passes(1);
    const int versions_row = 1, load_row = 3, config_row = 4, display_row = 5; // of the main menu without a game
    const list_place list = list_now();
    auto click = [&](int item) { push_all(click_events(list.row(item))); };
    // Moves SDL's pointer, and queues the motion as SDL reads it.
    auto point_at = [&](int item) { SDL_WarpMouseInWindow(g_fe.window, list.row(item).x, list.row(item).y); };
    // The window appears under a pointer resting on `item`, which the window
    // system places on the screen where `told`.
    auto at_rest_on = [&](int item, bool told) {
        if (told) pointer_on_screen(list.on_screen(item));
        push_all(
            {window_event(SDL_WINDOWEVENT_SHOWN), window_event(SDL_WINDOWEVENT_ENTER), motion_event(list.row(item))});
        passes(2);
        EXPECT_EQ(g_fe.page_selection[fe_pg_main], 0) << "the resting pointer chose its row";
    };
    // The window moves under that pointer, which then rests on `item`, as the window system tells.
    auto moved_under_the_pointer_to = [&](int item) {
        at_rest_on(versions_row, true);
        pointer_on_screen(list.on_screen(item));
        push_all({window_event(SDL_WINDOWEVENT_MOVED)});
        passes(2);
    };
    struct row {
        const char *what;
        int chosen; // by the keys before the click
        std::function<void()> act;
        int opens;
    } rows[] = {
        {"clicked, then moved on", display_row,
         [&] {
             click(display_row);
             point_at(load_row);
         },
         fe_pg_display},
        {"clicked with no motion read from where the pointer was", display_row,
         [&] {
             point_at(config_row);
             SDL_FlushEvent(SDL_MOUSEMOTION);
             click(display_row);
         },
         fe_pg_display},
        {"clicked on its row by a pointer at rest, no screen position", 0,
         [&] {
             at_rest_on(config_row, false);
             click(config_row);
         },
         fe_pg_rom_config},
        {"clicked on its row by a pointer at rest on the screen", 0,
         [&] {
             at_rest_on(versions_row, true);
             click(versions_row);
         },
         fe_pg_versions},
        {"clicked at rest after the window moved under the pointer, SDL telling the place before", 0,
         [&] {
             moved_under_the_pointer_to(config_row);
             click(versions_row);
         },
         fe_pg_rom_config},
        {"moved after the window moved under the pointer, then clicked where it was moved to", 0,
         [&] {
             moved_under_the_pointer_to(config_row);
             pointer_on_screen(list.on_screen(display_row));
             push_all({motion_event(list.row(display_row))});
             passes(1);
             click(display_row);
         },
         fe_pg_display},
    };
    for (const row &r : rows) {
        fe_show_main_menu();
        g_fe.page_selection[fe_pg_main] = r.chosen;
        passes(1);
        r.act();
        for (int i = 0; i < 8 && SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0; i++)
            passes(1);
        EXPECT_EQ(page_stack(), (std::vector<int>{fe_pg_main, r.opens})) << r.what;
    }
    fe_shutdown();
}

// A window that appears, grows, goes full screen or is uncovered under a
// still pointer gets a motion event, after an enter where the pointer was
// outside it (SDL on X gives the place the pointer had in the window before
// the change): it chooses no row, and Enter on the first menu starts the
// game. A pointer that moves afterwards chooses the row under it. Here the
// window system tells only the place in the window (on X the screen
// position decides; the dummy driver has none).
TEST_F(headless, PointerRestingWhereTheWindowChangesChoosesNothing) {
    const int versions_row = 1, continue_row = 2, display_row = 5; // of the main menu with a game set
    struct row {
        const char *what;
        std::vector<Uint8> change; // the window events before the pointer's first motion event
        int rests_on;              // the row under that motion event
    } rows[] = {
        {"window shown over Select Version", {SDL_WINDOWEVENT_SHOWN}, versions_row},
        {"window shown over the disabled Continue", {SDL_WINDOWEVENT_SHOWN}, continue_row},
        {"window grown under the pointer", {SDL_WINDOWEVENT_SIZE_CHANGED}, versions_row},
        {"window moved under the pointer", {SDL_WINDOWEVENT_MOVED}, display_row},
        {"pointer entering a window that went full screen",
         {SDL_WINDOWEVENT_SIZE_CHANGED, SDL_WINDOWEVENT_ENTER},
         versions_row},
        {"pointer entering a window uncovered", {SDL_WINDOWEVENT_EXPOSED, SDL_WINDOWEVENT_ENTER}, versions_row},
    };
    auto changed = [](const row &r, SDL_Point rests_at) {
        std::vector<SDL_Event> e;
        for (Uint8 w : r.change) e.push_back(window_event(w));
        e.push_back(motion_event(rests_at));
        return e;
    };
    for (const row &r : rows) {
        ASSERT_EQ(start({"--rom", rom_a.c_str()}), -1) << r.what;
        freeze_clock();
        passes(1);
        ASSERT_EQ(page_stack(), (std::vector<int>{fe_pg_main})) << r.what;
        const list_place list = list_now();
        // Long after the start-up: the change's own time is what counts.
        g_fe.clock_ticks += 10 * g_fe.perf_freq;
        push_all(changed(r, list.row(r.rests_on)));
        passes(2);
        EXPECT_EQ(g_fe.page_selection[fe_pg_main], 0) << r.what;
        // The pointer moves on the screen: its row is chosen.
        push_all({motion_event({list.row(display_row).x + 1, list.row(display_row).y})});
        passes(2);
        EXPECT_EQ(g_fe.page_selection[fe_pg_main], display_row) << r.what;
        // Back to a pointer at rest on Start Game, the first motion after a change is no move.
        g_fe.page_selection[fe_pg_main] = 0;
        g_fe.clock_ticks += 10 * g_fe.perf_freq;
        std::vector<SDL_Event> then_enter = changed(r, list.row(r.rests_on));
        then_enter.push_back(down(SDL_SCANCODE_RETURN));
        push_all(then_enter);
        passes(3);
        EXPECT_EQ(g_fe.running, 1) << r.what;
        EXPECT_EQ(g_fe.menu_open, 0) << r.what;
        fe_shutdown();
    }
}

// A pointer resting outside the window that is brought onto a row in one
// motion (a flick that stops within one report of the edge, a tablet, a
// remote desktop) tells only its enter and the motion where it crossed in:
// it chooses that row, and Enter opens it. An enter that the window's own
// change brings (moved, grown, put full screen, uncovered under the resting
// pointer) chooses nothing, and Enter starts the game. The events come as
// SDL on X gives them, with the screen position known and without it.
TEST_F(headless, PointerMovingInInOneMotionChoosesItsRow) {
    const int display_row = 5, config_row = 4; // of the main menu with a game set
    struct row {
        const char *what;
        std::vector<Uint8> change; // the window's own events before the enter, none when the pointer moved in
        int under;                 // the row under the pointer after the enter
        int opens;                 // what Enter then does: a page, or -1 for the game started
    } rows[] = {
        {"moved in onto Display Settings", {}, display_row, fe_pg_display},
        {"moved in onto ROM Configuration", {}, config_row, fe_pg_rom_config},
        {"window moved under the pointer", {SDL_WINDOWEVENT_MOVED}, display_row, -1},
        {"window grown under the pointer", {SDL_WINDOWEVENT_SIZE_CHANGED}, display_row, -1},
        {"window put full screen under the pointer",
         {SDL_WINDOWEVENT_MOVED, SDL_WINDOWEVENT_SIZE_CHANGED},
         config_row,
         -1},
        {"window uncovered under the pointer", {SDL_WINDOWEVENT_EXPOSED}, display_row, -1},
    };
    for (bool told : {true, false})
        for (const row &r : rows) {
            SCOPED_TRACE(std::string(r.what) + (told ? ", the screen position known" : ", no screen position"));
            ASSERT_EQ(start({"--rom", rom_a.c_str()}), -1);
            freeze_clock();
            passes(1);
            const list_place list = list_now();
            // The window appears with the pointer resting left of it: no enter.
            if (told) pointer_on_screen({list.corner.x - 40, list.on_screen(r.under).y});
            push_all({window_event(SDL_WINDOWEVENT_SHOWN), window_event(SDL_WINDOWEVENT_MOVED)});
            passes(2);
            // A while later the pointer comes to rest on the row, or the window to it.
            g_fe.clock_ticks += 2 * g_fe.perf_freq;
            if (told) pointer_on_screen(list.on_screen(r.under));
            std::vector<SDL_Event> e;
            for (Uint8 w : r.change) e.push_back(window_event(w));
            e.push_back(window_event(SDL_WINDOWEVENT_ENTER));
            e.push_back(motion_event(list.row(r.under)));
            push_all(e);
            passes(3);
            EXPECT_EQ(g_fe.page_selection[fe_pg_main], r.opens < 0 ? 0 : r.under);
            push_all({down(SDL_SCANCODE_RETURN), up(SDL_SCANCODE_RETURN)});
            passes(3);
            if (r.opens < 0) {
                EXPECT_EQ(g_fe.running, 1);
                EXPECT_EQ(g_fe.menu_open, 0);
            } else {
                EXPECT_EQ(page_stack(), (std::vector<int>{fe_pg_main, r.opens}));
            }
            fe_shutdown();
        }
}

// Where the window system tells where the pointer is on the screen (X,
// Windows, macOS), that decides: a pointer that has not moved on the screen
// since the window last appeared, grew or switched chooses nothing, at
// start-up and through full-screen round trips, with a window manager and
// without, so Enter or Right acts on the row chosen before. The events are
// those SDL gives on X: switching with a manager, SDL puts a pointer that was
// in the window back at its place there (its screen position changes, its
// place in the window does not), and a window that shrinks away from under
// the pointer first tells a motion where the pointer left it.
TEST_F(headless, PointerAtRestOnTheScreenChoosesNothing) {
    const int start_row = 0, versions_row = 1, display_row = 5; // of the main menu with a game set
    const int filtering_row = 4;                                // of the display page
    auto fresh_start = [&](bool manager) {
        EXPECT_TRUE(write_text(data + "settings.ini", "[display]\nvsync = 0\n")); // not full screen
        bare_screen = !manager;
        EXPECT_EQ(start({"--rom", rom_a.c_str()}), -1);
        freeze_clock();
        passes(1);
    };
    // Where the lists stand: the main menu's in the window and in full screen, the display page's in the window.
    fresh_start(true);
    const list_place main_window = list_now();
    fe_push_page(fe_pg_display);
    passes(1);
    const list_place display_window = list_now();
    fe_toggle_fullscreen();
    fe_pop_page();
    passes_after_the_managers_time();
    const list_place main_full = list_now();
    fe_shutdown();
    ASSERT_EQ(std::vector<int>({main_full.corner.x, main_full.corner.y}), std::vector<int>({0, 0}));

    bool manager = true;
    auto expect_unchosen = [](const char *when) { EXPECT_EQ(g_fe.page_selection[fe_top_page()], 0) << when; };
    auto send = [&](std::vector<SDL_Event> events) {
        push_all(events);
        passes(3);
    };
    // The window appears under a pointer resting on `item`.
    auto appears_under = [&](const list_place &list, int item) {
        pointer_on_screen(list.on_screen(item));
        send({window_event(SDL_WINDOWEVENT_SHOWN), window_event(SDL_WINDOWEVENT_MOVED),
              window_event(SDL_WINDOWEVENT_ENTER), motion_event(list.row(item))});
        expect_unchosen("at start-up");
    };
    // A switch by `keys` with the pointer at rest at `at` in the window before it.
    auto switch_over = [&](std::vector<SDL_Event> keys, bool to_full, SDL_Point at) {
        const SDL_Point corner = main_window.corner, on_screen{corner.x + at.x, corner.y + at.y};
        std::vector<SDL_Event> e = keys;
        if (manager) {
            pointer_on_screen(to_full ? at : on_screen); // put back at its place in the window
            e.push_back(window_event(SDL_WINDOWEVENT_MOVED));
            e.push_back(window_event(SDL_WINDOWEVENT_SIZE_CHANGED));
            if (!to_full)
                for (SDL_Event left : {motion_event({0, at.y}), window_event(SDL_WINDOWEVENT_LEAVE),
                                       window_event(SDL_WINDOWEVENT_ENTER)})
                    e.push_back(left);
            e.push_back(motion_event(at));
        } else {
            e.push_back(window_event(SDL_WINDOWEVENT_SIZE_CHANGED));
            if (to_full) {
                e.push_back(window_event(SDL_WINDOWEVENT_ENTER));
                e.push_back(motion_event(on_screen)); // the window now covers the screen
            }
        }
        send(e);
        expect_unchosen(to_full ? "in full screen" : "back in the window");
    };
    const std::vector<SDL_Event> alt_return = {down(SDL_SCANCODE_RETURN, KMOD_LALT),
                                               up(SDL_SCANCODE_RETURN, KMOD_LALT)},
                                 enter = {down(SDL_SCANCODE_RETURN), up(SDL_SCANCODE_RETURN)};
    auto round_trips = [&](int n, const std::vector<SDL_Event> &keys, const list_place &list, int item) {
        appears_under(list, item);
        for (int i = 0; i < n; i++) {
            switch_over(keys, true, list.row(item));
            switch_over(keys, false, list.row(item));
        }
    };
    struct row {
        const char *what;
        int page;
        std::function<void()> rest; // brings the pointer to rest with row 0 chosen
    } rows[] = {
        {"Alt+Return to full screen and back three times", fe_pg_main,
         [&] { round_trips(3, alt_return, main_window, display_row); }},
        {"Enter on the Display page's Mode to full screen and back", fe_pg_display,
         [&] {
             fe_push_page(fe_pg_display);
             passes(1);
             round_trips(1, enter, display_window, filtering_row);
         }},
        {"a pointer that left the window and rests where full screen puts a row", fe_pg_main,
         [&] {
             pointer_on_screen({2, 2});
             send({window_event(SDL_WINDOWEVENT_SHOWN), window_event(SDL_WINDOWEVENT_MOVED)});
             // In, on over Select Version, which it chooses, up to Start Game and out to the left.
             pointer_on_screen(main_window.on_screen(versions_row));
             send({window_event(SDL_WINDOWEVENT_ENTER), motion_event(main_window.row(versions_row))});
             const SDL_Point on = {main_window.row(versions_row).x + 1, main_window.row(versions_row).y};
             pointer_on_screen({main_window.corner.x + on.x, main_window.corner.y + on.y});
             send({motion_event(on)});
             EXPECT_EQ(g_fe.page_selection[fe_pg_main], versions_row) << "a pointer that moves chooses";
             pointer_on_screen(main_window.on_screen(start_row));
             send({motion_event(main_window.row(start_row))});
             pointer_on_screen({main_window.corner.x - 30, main_window.on_screen(start_row).y});
             send({motion_event({0, main_window.row(start_row).y}), window_event(SDL_WINDOWEVENT_LEAVE)});
             const SDL_Point rest = main_full.on_screen(display_row);
             ASSERT_LT(rest.x, main_window.corner.x) << "rests outside the window";
             pointer_on_screen(rest);
             std::vector<SDL_Event> e = alt_return;
             if (manager) e.push_back(window_event(SDL_WINDOWEVENT_MOVED));
             for (SDL_Event w : {window_event(SDL_WINDOWEVENT_SIZE_CHANGED), window_event(SDL_WINDOWEVENT_ENTER),
                                 motion_event(main_full.row(display_row))})
                 e.push_back(w);
             send(e);
             expect_unchosen("in full screen");
         }},
        {"a pointer resting on another window over this one when that window goes", fe_pg_main,
         [&] {
             appears_under(main_window, start_row);
             // It leaves onto the other window where no row is, and rests on it over Display Settings.
             const SDL_Point crossing = {main_window.x + main_window.width + main_window.step,
                                         main_window.row(display_row).y};
             pointer_on_screen({main_window.corner.x + crossing.x, main_window.corner.y + crossing.y});
             send({motion_event(crossing), window_event(SDL_WINDOWEVENT_LEAVE)});
             pointer_on_screen(main_window.on_screen(display_row));
             send({window_event(SDL_WINDOWEVENT_EXPOSED), window_event(SDL_WINDOWEVENT_ENTER),
                   motion_event(main_window.row(display_row))});
             expect_unchosen("uncovered");
         }},
    };
    for (bool with_manager : {true, false})
        for (const row &r : rows) {
            SCOPED_TRACE(std::string(r.what) + (with_manager ? ", a window manager" : ", no window manager"));
            manager = with_manager;
            fresh_start(manager);
            r.rest();
            ASSERT_EQ(fe_top_page(), r.page);
            if (r.page == fe_pg_main) {
                send({down(SDL_SCANCODE_RETURN), up(SDL_SCANCODE_RETURN)});
                EXPECT_EQ(g_fe.running, 1);
                EXPECT_EQ(g_fe.menu_open, 0);
            } else {
                const int fullscreen = g_fe.settings.fullscreen;
                send({down(SDL_SCANCODE_RIGHT), up(SDL_SCANCODE_RIGHT)});
                EXPECT_EQ(g_fe.settings.fullscreen, !fullscreen) << "Right changes Mode";
                EXPECT_EQ(g_fe.settings.filter, 0);
            }
            fe_shutdown();
        }
    bare_screen = false;
}

// The events of the window's first showing as SDL on X gives them after the
// start-up's own (SDL_WINDOWEVENT_SHOWN), with a window manager and without.
std::vector<SDL_Event> first_showing(bool manager) {
    std::vector<SDL_Event> e;
    std::vector<Uint8> which = manager ? std::vector<Uint8>{SDL_WINDOWEVENT_MOVED, SDL_WINDOWEVENT_EXPOSED,
                                                            SDL_WINDOWEVENT_FOCUS_GAINED, SDL_WINDOWEVENT_TAKE_FOCUS}
                                       : std::vector<Uint8>{SDL_WINDOWEVENT_EXPOSED, SDL_WINDOWEVENT_FOCUS_GAINED};
    for (Uint8 w : which) e.push_back(window_event(w));
    return e;
}

// Alt+Return and the events of the window that goes full screen over the
// pointer at `at` (its place there), in the order SDL on X gives them.
std::vector<SDL_Event> alt_return_to_full_screen(bool manager, SDL_Point at) {
    std::vector<SDL_Event> e = {down(SDL_SCANCODE_RETURN, KMOD_LALT), up(SDL_SCANCODE_RETURN, KMOD_LALT)};
    for (Uint8 w : manager
                       ? std::vector<Uint8>{SDL_WINDOWEVENT_MOVED, SDL_WINDOWEVENT_SIZE_CHANGED,
                                            SDL_WINDOWEVENT_RESIZED, SDL_WINDOWEVENT_EXPOSED, SDL_WINDOWEVENT_ENTER}
                       : std::vector<Uint8>{SDL_WINDOWEVENT_RESIZED, SDL_WINDOWEVENT_SIZE_CHANGED,
                                            SDL_WINDOWEVENT_RESIZED, SDL_WINDOWEVENT_EXPOSED, SDL_WINDOWEVENT_ENTER})
        e.push_back(window_event(w));
    e.push_back(motion_event(at));
    return e;
}

// Where the window system tells where the pointer is on the screen, a
// pointer brought onto a row in one motion soon after the window changed
// (inside the half second in which the window system answers a change of
// its own) chooses that row, and Enter opens it: it is not where it was last
// seen. So after the window first shows (where the pointer was as the
// window was made is where it was last seen, also on a slow start whose
// first events are taken after the pointer came in), after a full-screen
// round trip, a drag by the title bar and a move by another program. The
// events come in the order SDL on X gives them, with a manager and without.
TEST_F(headless, PointerMovingInSoonAfterAWindowChangeChoosesItsRow) {
    const int config_row = 4, display_row = 5; // of the main menu with a game set
    ASSERT_EQ(start({"--rom", rom_a.c_str()}), -1);
    freeze_clock();
    passes(1);
    const list_place list = list_now();
    SDL_Point windowed{};
    SDL_GetWindowSize(g_fe.window, &windowed.x, &windowed.y);
    SDL_Rect display{};
    ASSERT_EQ(SDL_GetDisplayBounds(0, &display), 0);
    fe_shutdown();
    const SDL_Point left_of_it = {list.corner.x - 40, list.on_screen(display_row).y};
    // Beyond the window's right and bottom: where SDL on X puts the pointer
    // back as the window leaves full screen (its place in the window, held
    // to the screen) with a manager, where it stays without one.
    const SDL_Point low_right = {display.x + display.w - 10, display.y + display.h - 10};
    const SDL_Point corner_put = {display.x + display.w - 1, display.y + display.h - 1};
    ASSERT_GT(low_right.x, list.corner.x + list.x + list.width) << "outside the window";

    bool manager = false;
    auto send = [&](const std::vector<SDL_Event> &events) {
        push_all(events);
        passes(3);
    };
    auto round_trip = [&] {
        pointer_on_screen(low_right);
        // The full-screen window covers the screen from its corner.
        std::vector<SDL_Event> e = alt_return_to_full_screen(manager, low_right);
        send(e);
        if (manager) pointer_on_screen(corner_put);
        // Where SDL says the pointer left the window that shrinks away from under it.
        const SDL_Point edge = {windowed.x - 1, windowed.y - 1};
        e = {down(SDL_SCANCODE_RETURN, KMOD_LALT), up(SDL_SCANCODE_RETURN, KMOD_LALT)};
        if (manager)
            for (SDL_Event back :
                 {window_event(SDL_WINDOWEVENT_SIZE_CHANGED), motion_event(edge), window_event(SDL_WINDOWEVENT_LEAVE),
                  window_event(SDL_WINDOWEVENT_MOVED), window_event(SDL_WINDOWEVENT_EXPOSED)})
                e.push_back(back);
        else
            for (SDL_Event back : {window_event(SDL_WINDOWEVENT_SIZE_CHANGED), window_event(SDL_WINDOWEVENT_EXPOSED),
                                   motion_event(edge), window_event(SDL_WINDOWEVENT_LEAVE)})
                e.push_back(back);
        send(e);
        ASSERT_EQ(g_fe.settings.fullscreen, 0);
    };
    struct row {
        const char *what;
        bool manager;
        bool slow; // the pointer moves in before the start-up's events are taken
        std::function<void()> change;
        int onto;
    } rows[] = {
        {"the window first shown, no manager", false, false, [] {}, display_row},
        {"the window first shown, a manager", true, false, [] {}, config_row},
        {"a slow start, no manager", false, true, [] {}, display_row},
        {"a slow start, a manager", true, true, [] {}, config_row},
        {"full screen and back, no manager", false, false, round_trip, display_row},
        {"full screen and back, a manager", true, false, round_trip, config_row},
        {"the window dragged by its title bar", true, false,
         [&] {
             // Over the title bar, which is the manager's, and with it along the screen.
             const SDL_Point bar = {list.corner.x + 100, list.corner.y - 12};
             pointer_on_screen(bar);
             send({motion_event({100, 0}), window_event(SDL_WINDOWEVENT_LEAVE)});
             for (int step = 1; step <= 3; step++) {
                 pointer_on_screen({bar.x + 20 * step, bar.y + 10 * step});
                 send({window_event(SDL_WINDOWEVENT_MOVED)});
             }
         },
         display_row},
        {"the window moved by another program", false, false, [&] { send({window_event(SDL_WINDOWEVENT_MOVED)}); },
         config_row},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        manager = r.manager;
        bare_screen = !r.manager;
        told_at_start = true;
        told_place = left_of_it;
        ASSERT_TRUE(write_text(data + "settings.ini", "[display]\nvsync = 0\n")); // windowed
        ASSERT_EQ(start({"--rom", rom_a.c_str()}), -1);
        freeze_clock();
        std::vector<SDL_Event> e = first_showing(r.manager);
        if (r.slow) {
            pointer_on_screen(list.on_screen(r.onto));
            e.push_back(window_event(SDL_WINDOWEVENT_ENTER));
            e.push_back(motion_event(list.row(r.onto)));
            send(e);
        } else {
            send(e);
            r.change();
            ASSERT_EQ(std::vector<int>({list_now().corner.x, list_now().corner.y}),
                      std::vector<int>({list.corner.x, list.corner.y}));
            // A fifth of a second later the pointer is brought onto the row.
            g_fe.clock_ticks += g_fe.perf_freq / 5;
            pointer_on_screen(list.on_screen(r.onto));
            send({window_event(SDL_WINDOWEVENT_ENTER), motion_event(list.row(r.onto))});
        }
        EXPECT_EQ(g_fe.page_selection[fe_pg_main], r.onto);
        send({down(SDL_SCANCODE_RETURN), up(SDL_SCANCODE_RETURN)});
        EXPECT_EQ(page_stack(),
                  (std::vector<int>{fe_pg_main, r.onto == display_row ? fe_pg_display : fe_pg_rom_config}));
        EXPECT_EQ(g_fe.running, 0);
        fe_shutdown();
    }
    told_at_start = false;
    bare_screen = false;
}

// A pointer at rest where the window first shows chooses nothing, and Enter
// starts the game: it is where it was as the window was made, also on a slow
// start whose first events are taken long after. So does one that moved
// while the window first showed, unseen by it, and rests where the program
// then puts the window full screen under it (by Alt+Return, or by covering
// the display itself where a manager left the window at its size): the
// program looks where it is as it changes its window.
TEST_F(headless, PointerAtRestWhereTheWindowFirstShowsChoosesNothing) {
    const int display_row = 5; // of the main menu with a game set
    // Where the main menu's list stands in the window and in full screen.
    ASSERT_EQ(start({"--rom", rom_a.c_str()}), -1);
    freeze_clock();
    passes(1);
    const list_place window = list_now();
    SDL_Point plain_size{};
    SDL_GetWindowSize(g_fe.window, &plain_size.x, &plain_size.y);
    fe_toggle_fullscreen();
    passes_after_the_managers_time();
    const list_place full = list_now();
    fe_shutdown();
    const SDL_Point left_of_it = {window.corner.x - 40, window.on_screen(display_row).y};
    const SDL_Point under_full = full.on_screen(display_row);
    ASSERT_LT(under_full.x, window.corner.x) << "outside the window";

    // The pointer rests outside the window, the player puts it full screen.
    auto alt_return_under = [&](bool manager) {
        pointer_on_screen(under_full);
        push_all(alt_return_to_full_screen(manager, under_full));
    };
    struct row {
        const char *what;
        bool manager, slow;
        SDL_Point made_at;                       // where the pointer is as the window is made
        std::vector<const char *> args;          // of the start
        std::function<void(bool manager)> after; // what follows the first showing
    } rows[] = {
        {"shown under it, no manager", false, false, window.on_screen(display_row), {}, nullptr},
        {"shown under it, a manager", true, false, window.on_screen(display_row), {}, nullptr},
        {"shown under it on a slow start, no manager", false, true, window.on_screen(display_row), {}, nullptr},
        {"shown under it on a slow start, a manager", true, true, window.on_screen(display_row), {}, nullptr},
        {"put full screen under it by Alt+Return, no manager", false, false, left_of_it, {}, alt_return_under},
        {"put full screen under it by Alt+Return, a manager", true, false, left_of_it, {}, alt_return_under},
        {"covering the display under it where the manager left the window",
         true,
         false,
         left_of_it,
         {"--fullscreen"},
         [&](bool) {
             pointer_on_screen(under_full);
             passes_after_the_managers_time();
             ASSERT_EQ(g_fe.filled_by_hand, 1);
             push_all({window_event(SDL_WINDOWEVENT_ENTER), motion_event(under_full)});
         }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        bare_screen = !r.manager;
        const bool left_at_its_size = r.args.size() == 1;
        real_w = left_at_its_size ? plain_size.x : 0;
        real_h = left_at_its_size ? plain_size.y : 0;
        told_at_start = true;
        told_place = r.made_at;
        ASSERT_TRUE(write_text(data + "settings.ini", "[display]\nvsync = 0\n")); // windowed
        std::vector<const char *> args = r.args;
        args.insert(args.begin(), {"--rom", rom_a.c_str()});
        ASSERT_EQ(start(args), -1);
        freeze_clock();
        if (r.slow) g_fe.clock_ticks += 3 * g_fe.perf_freq;
        std::vector<SDL_Event> e = first_showing(r.manager);
        if (!r.after) {
            e.push_back(window_event(SDL_WINDOWEVENT_ENTER));
            e.push_back(motion_event(window.row(display_row)));
        }
        push_all(e);
        passes(3);
        if (r.after) {
            r.after(r.manager);
            passes(3);
        }
        EXPECT_EQ(g_fe.settings.fullscreen, r.after ? 1 : 0);
        EXPECT_EQ(g_fe.page_selection[fe_pg_main], 0);
        push_all({down(SDL_SCANCODE_RETURN), up(SDL_SCANCODE_RETURN)});
        passes(3);
        EXPECT_EQ(g_fe.running, 1);
        EXPECT_EQ(g_fe.menu_open, 0);
        fe_shutdown();
    }
    told_at_start = false;
    bare_screen = false;
    real_w = real_h = 0;
}

TEST_F(headless, AltReturnIsOnlyTheFullscreenSwitch) {
    ASSERT_EQ(start({"--rom", rom_a.c_str()}), -1);
    freeze_clock();
    passes(1);
    const int exit_row = g_fe.item_count - 1; // About comes before it
    struct row {
        const char *what;
        std::function<void()> set;
    } rows[] = {
        {"main menu on Exit", [&] { g_fe.page_selection[fe_pg_main] = exit_row; }},
        {"main menu on About", [&] { g_fe.page_selection[fe_pg_main] = exit_row - 1; }},
        {"exit dialog on Yes",
         [] {
             fe_confirm(1, 0, "Exit?");
             g_fe.page_selection[fe_pg_dialog] = 0;
         }},
        {"key capture",
         [] {
             fe_push_page(fe_pg_controls);
             fe_start_capture(0, 0, 0);
         }},
    };
    for (const row &r : rows)
        for (Uint16 alt : {KMOD_LALT, KMOD_RALT}) {
            fe_show_main_menu();
            r.set();
            passes(1);
            const std::vector<int> stack = page_stack();
            const int fullscreen = g_fe.settings.fullscreen;
            push_all(
                {key_event(SDL_KEYDOWN, SDL_SCANCODE_RETURN, alt), key_event(SDL_KEYUP, SDL_SCANCODE_RETURN, alt)});
            passes(2);
            EXPECT_EQ(g_fe.settings.fullscreen, !fullscreen) << r.what;
            EXPECT_EQ(g_fe.quit_requested, 0) << r.what;
            EXPECT_EQ(page_stack(), stack) << r.what;
            EXPECT_EQ(g_fe.bindings[0].key, SDL_SCANCODE_UP) << r.what;
        }

    // In a game Return is the fake's Start: held through the switch it stays
    // away from the game; pressed anew it is Start again.
    fe_start_game();
    fe_close_menu();
    fe_step_frame();
    hold_key(SDL_SCANCODE_RETURN, true);
    push_all({key_event(SDL_KEYDOWN, SDL_SCANCODE_RETURN, KMOD_LALT)});
    passes(1);
    for (int i = 0; i < 3; i++) {
        fe_step_frame();
        EXPECT_EQ(g_fe.input_word & 0x10u, 0u) << i;
    }
    hold_key(SDL_SCANCODE_RETURN, false);
    fe_step_frame();
    hold_key(SDL_SCANCODE_RETURN, true);
    fe_step_frame();
    EXPECT_EQ(g_fe.input_word & 0x10u, 0x10u);
    hold_key(SDL_SCANCODE_RETURN, false);
    fe_shutdown();
}

// A key capture stores a lone modifier when it is let go, never a key of a
// chord (Alt+F4, Alt+Tab, Alt+Return) nor the modifier of one, even where the
// window manager keeps the chord's other key; a quit ends the capture unchanged.
TEST_F(headless, KeyCaptureTakesALoneModifierButNoChord) {
    ASSERT_EQ(start({}), -1);
    freeze_clock();
    // clang-format off
    struct row {
        const char *what;
        std::vector<SDL_Event> events; // handled in one pass
        int key;                       // P1 Up's key afterwards
        bool waiting;                  // the capture still waits
        bool quit;
    } rows[] = {
        {"Left Alt alone", {down(SDL_SCANCODE_LALT, KMOD_LALT), up(SDL_SCANCODE_LALT)}, SDL_SCANCODE_LALT, false, false},
        {"Right Ctrl alone", {down(SDL_SCANCODE_RCTRL, KMOD_RCTRL), up(SDL_SCANCODE_RCTRL)}, SDL_SCANCODE_RCTRL, false, false},
        {"Left GUI alone", {down(SDL_SCANCODE_LGUI, KMOD_LGUI), up(SDL_SCANCODE_LGUI)}, SDL_SCANCODE_LGUI, false, false},
        {"a plain key", {down(SDL_SCANCODE_A)}, SDL_SCANCODE_A, false, false},
        {"a key with Num Lock and Caps Lock on", {down(SDL_SCANCODE_A, KMOD_NUM | KMOD_CAPS)}, SDL_SCANCODE_A, false, false},
        {"Shift+A", {down(SDL_SCANCODE_LSHIFT, KMOD_LSHIFT), down(SDL_SCANCODE_A, KMOD_LSHIFT), up(SDL_SCANCODE_A, KMOD_LSHIFT),
                     up(SDL_SCANCODE_LSHIFT)}, unchanged, true, false},
        {"Ctrl, then Shift with it", {down(SDL_SCANCODE_LCTRL, KMOD_LCTRL), down(SDL_SCANCODE_LSHIFT, KMOD_LCTRL | KMOD_LSHIFT),
                                      up(SDL_SCANCODE_LSHIFT, KMOD_LCTRL), up(SDL_SCANCODE_LCTRL)}, unchanged, true, false},
        {"Alt+Return", {down(SDL_SCANCODE_LALT, KMOD_LALT), down(SDL_SCANCODE_RETURN, KMOD_LALT), up(SDL_SCANCODE_RETURN, KMOD_LALT),
                        up(SDL_SCANCODE_LALT)}, unchanged, true, false},
        {"Alt+Tab, Tab kept by the window manager", {down(SDL_SCANCODE_LALT, KMOD_LALT), up(SDL_SCANCODE_LALT),
                                                     window_event(SDL_WINDOWEVENT_TAKE_FOCUS)}, unchanged, true, false},
        {"Alt+Tab to another window", {down(SDL_SCANCODE_LALT, KMOD_LALT), up(SDL_SCANCODE_LALT),
                                       window_event(SDL_WINDOWEVENT_FOCUS_LOST)}, unchanged, true, false},
        {"Alt+F4", {down(SDL_SCANCODE_LALT, KMOD_LALT), down(SDL_SCANCODE_F4, KMOD_LALT), window_event(SDL_WINDOWEVENT_CLOSE),
                    quit_event()}, unchanged, false, true},
        {"Alt+F4, F4 kept by the window manager", {down(SDL_SCANCODE_LALT, KMOD_LALT), up(SDL_SCANCODE_LALT),
                                                   window_event(SDL_WINDOWEVENT_CLOSE), quit_event()}, unchanged, false, true},
        {"a quit while Alt is held", {down(SDL_SCANCODE_LALT, KMOD_LALT), quit_event(), up(SDL_SCANCODE_LALT)}, unchanged, false, true},
        {"Alt let go that was held before", {up(SDL_SCANCODE_LALT)}, unchanged, true, false},
        {"Escape with Alt held", {down(SDL_SCANCODE_LALT, KMOD_LALT), down(SDL_SCANCODE_ESCAPE, KMOD_LALT)}, unchanged, false, false},
    };
    // clang-format on
    for (const row &r : rows) {
        g_fe.quit_requested = 0;
        capture_p1_up();
        push_all(r.events);
        passes(1);
        EXPECT_EQ(g_fe.bindings[0].key, r.key) << r.what;
        EXPECT_EQ(fe_top_page() == fe_pg_capture, r.waiting) << r.what;
        EXPECT_EQ(g_fe.quit_requested, r.quit ? 1 : 0) << r.what;
    }
    // Closed with Alt+F4 during a capture, the program keeps the binding it had.
    g_fe.quit_requested = 0;
    capture_p1_up();
    push_all({down(SDL_SCANCODE_LALT, KMOD_LALT), down(SDL_SCANCODE_F4, KMOD_LALT), quit_event()});
    passes(1);
    ASSERT_EQ(g_fe.quit_requested, 1);
    fe_shutdown();
    EXPECT_EQ(stored("input", "p1_up", "82,-1,11"), "82,-1,11") << read_text(data + "settings.ini");
}

// After Alt+Return the window system may let go of the Alt still held and
// press it again at once (the window grew under the pointer): the capture
// goes on waiting for the key the player means, and takes the next one.
TEST_F(headless, KeyCaptureWaitsThroughAKeyPressedAgainByTheWindowSystem) {
    ASSERT_EQ(start({}), -1);
    freeze_clock();
    auto chord = [&](SDL_Scancode alt, Uint16 mod) {
        return std::vector<SDL_Event>{down(alt, mod), down(SDL_SCANCODE_RETURN, mod), up(alt), down(alt, mod), up(alt)};
    };
    // As SDL gave them under a window manager, the pointer outside the window:
    // Alt let go and pressed again among the window events of the switch.
    const std::vector<SDL_Event> seen = {
        down(SDL_SCANCODE_RALT, KMOD_RALT),  down(SDL_SCANCODE_RETURN, KMOD_RALT),
        window_event(SDL_WINDOWEVENT_MOVED), window_event(SDL_WINDOWEVENT_SIZE_CHANGED),
        window_event(SDL_WINDOWEVENT_ENTER), up(SDL_SCANCODE_RALT),
        down(SDL_SCANCODE_RALT, KMOD_RALT),  window_event(SDL_WINDOWEVENT_TAKE_FOCUS),
        up(SDL_SCANCODE_RETURN, KMOD_RALT)};
    struct row {
        const char *what;
        std::vector<std::vector<SDL_Event>> passes; // the events of each pass
        int key;                                    // P1 Up's key afterwards
        bool waiting;
    } rows[] = {
        {"Right Alt+Return, Alt pressed again", {chord(SDL_SCANCODE_RALT, KMOD_RALT)}, unchanged, true},
        {"Left Alt+Return, Alt pressed again", {chord(SDL_SCANCODE_LALT, KMOD_LALT)}, unchanged, true},
        {"as seen, Alt let go later", {seen, {up(SDL_SCANCODE_RALT)}}, unchanged, true},
        {"then a key", {chord(SDL_SCANCODE_RALT, KMOD_RALT), {down(SDL_SCANCODE_A)}}, SDL_SCANCODE_A, false},
        {"as seen, then a key", {seen, {up(SDL_SCANCODE_RALT)}, {down(SDL_SCANCODE_Q)}}, SDL_SCANCODE_Q, false},
        {"then Right Alt alone",
         {chord(SDL_SCANCODE_RALT, KMOD_RALT), {down(SDL_SCANCODE_RALT, KMOD_RALT)}, {up(SDL_SCANCODE_RALT)}},
         SDL_SCANCODE_RALT,
         false},
        {"Right Alt alone, pressed again while held",
         {{down(SDL_SCANCODE_RALT, KMOD_RALT)},
          {up(SDL_SCANCODE_RALT), down(SDL_SCANCODE_RALT, KMOD_RALT)},
          {up(SDL_SCANCODE_RALT)}},
         SDL_SCANCODE_RALT,
         false},
    };
    for (const row &r : rows) {
        capture_p1_up();
        for (const std::vector<SDL_Event> &events : r.passes) {
            push_all(events);
            passes(1);
        }
        EXPECT_EQ(g_fe.bindings[0].key, r.key) << r.what;
        EXPECT_EQ(fe_top_page() == fe_pg_capture, r.waiting) << r.what;
    }
    fe_shutdown();
}

// An autosave that cannot be written does not end the game: the error page
// says so and why, over the menu the player chooses from again; a second
// quit request while that page is open leaves without the autosave.
TEST_F(headless, FailedAutosaveKeepsTheGameAndSaysWhy) {
    ASSERT_EQ(start({"--rom", rom_a.c_str(), "--no-menu"}), -1);
    freeze_clock();
    fe_step_frame();
    char autosave[fe_path_max];
    ASSERT_EQ(fe_state_path(0, autosave), 1);
    ASSERT_EQ(mkdir(autosave, 0700), 0); // a folder in its place: the autosave cannot be written
    const std::string why = std::string("cannot write ") + autosave + ": not a regular file";
    g_fe.settings.autosave_exit = 1;
    g_fe.settings.autosave_menu = 1;
    std::string other_rom = rom_a; // a set of this version, as a dropped file would give
    auto answer_yes = [](int type, int value) {
        fe_confirm(type, value, "?");
        g_fe.page_selection[fe_pg_dialog] = 0;
        push_key(SDL_SCANCODE_RETURN);
    };
    struct row {
        const char *what;
        std::function<void()> ask;
        std::vector<int> under; // the pages under the error page
    } rows[] = {
        {"Exit on the pause menu",
         [&] {
             fe_open_menu(fe_pg_pause);
             answer_yes(1, 0);
         },
         {fe_pg_pause}},
        {"Exit on the main menu",
         [&] {
             fe_open_menu(fe_pg_main);
             answer_yes(1, 0);
         },
         {fe_pg_main}},
        {"Return to Main Menu",
         [&] {
             fe_open_menu(fe_pg_pause);
             answer_yes(2, 0);
         },
         {fe_pg_pause}},
        {"Switch Version",
         [&] {
             fe_open_menu(fe_pg_pause);
             fe_push_page(fe_pg_versions);
             answer_yes(11, 1);
         },
         {fe_pg_pause, fe_pg_versions}},
        {"another ROM set",
         [&] {
             fe_open_menu(fe_pg_pause);
             fe_copy(g_fe.dialog_path, fe_path_max, other_rom.c_str());
             answer_yes(10, 0);
         },
         {fe_pg_pause}},
        {"a quit request while playing",
         [] {
             SDL_Event q = quit_event();
             SDL_PushEvent(&q);
         },
         {fe_pg_pause}},
    };
    for (const row &r : rows) {
        fe_close_menu();
        r.ask();
        passes(1);
        EXPECT_EQ(g_fe.running, 1) << r.what;
        EXPECT_EQ(g_fe.quit_requested, 0) << r.what;
        EXPECT_EQ(g_fe.variant, 0) << r.what;
        EXPECT_EQ(g_fe.menu_open, 1) << r.what;
        std::vector<int> want = r.under;
        want.push_back(fe_pg_error);
        EXPECT_EQ(page_stack(), want) << r.what;
        EXPECT_STREQ(g_fe.error_title, "Autosave failed") << r.what;
        EXPECT_NE(std::strstr(g_fe.error_message, why.c_str()), nullptr) << r.what << ": " << g_fe.error_message;
    }
    // Dismissed, the page leaves the menu it came over; a quit tries the autosave again.
    push_key(SDL_SCANCODE_RETURN);
    passes(1);
    EXPECT_EQ(page_stack(), std::vector<int>{fe_pg_pause});
    SDL_Event q = quit_event();
    SDL_PushEvent(&q);
    passes(1);
    ASSERT_EQ(page_stack(), (std::vector<int>{fe_pg_pause, fe_pg_error}));
    EXPECT_EQ(g_fe.quit_requested, 0);
    // Asked again while the page is open: the program ends, and no autosave is written.
    SDL_PushEvent(&q);
    passes(1);
    EXPECT_EQ(g_fe.quit_requested, 1);
    EXPECT_EQ(g_fe.running, 0);
    EXPECT_TRUE(fe_is_dir(autosave));
    fe_shutdown();

    // Where the autosave can be written, the same Exit saves and leaves.
    ASSERT_EQ(rmdir(autosave), 0);
    ASSERT_EQ(start({"--rom", rom_a.c_str(), "--no-menu"}), -1);
    fe_step_frame();
    g_fe.settings.autosave_exit = 1;
    fe_open_menu(fe_pg_pause);
    answer_yes(1, 0);
    passes(1);
    EXPECT_EQ(g_fe.quit_requested, 1);
    EXPECT_EQ(g_fe.running, 0);
    EXPECT_TRUE(fe_is_file(autosave));
    fe_shutdown();
}

// Every problem of the start-up reaches the screen, one toast after the
// other: here settings that cannot be written and a log that cannot be used.
TEST_F(headless, EachStartupProblemIsShownInTurn) {
    const std::string ini = data + "settings.ini", log = data + "frontend.log";
    ASSERT_TRUE(write_text(log, "old run\n"));
    // No write bit binds even the superuser: both can be read, neither written.
    ASSERT_EQ(chmod(ini.c_str(), 0444), 0);
    ASSERT_EQ(chmod(log.c_str(), 0444), 0);
    testing::internal::CaptureStderr();
    ASSERT_EQ(start({"--rom", rom_a.c_str()}), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("could not write settings to " + ini), std::string::npos) << err;
    EXPECT_EQ(startup_toasts(), (std::vector<std::string>{
                                    "Settings not saved: cannot write settings.ini: file is read-only",
                                    "frontend.log not usable (file is read-only): the log goes to standard error only",
                                }));
    // After the start-up a toast replaces the one shown, as before.
    fe_toast("Slot 2");
    fe_toast("Slot 3");
    EXPECT_STREQ(g_fe.toast_text, "Slot 3");
    EXPECT_EQ(g_fe.toast_queued, 0);
    fe_shutdown();
    chmod(ini.c_str(), 0600);
    chmod(log.c_str(), 0600);
}

// Settings that cannot be written when the player quits keep the program
// open on a page that says why, in the words of the way the player came, as
// a failed autosave does; a second quit (the window closed again, or Exit
// chosen again on a screen with no close button) leaves without them, with
// exit status 1 and the cause said. With the autosave failing too, each page
// comes in turn.
TEST_F(headless, SettingsThatCannotBeWrittenAtQuitAreShown) {
    const std::string ini = data + "settings.ini";
    const std::string why = "cannot write settings.ini: file is read-only";
    const std::string by_close = "close the window again", by_exit = "choose Exit again";
    auto settings_page = [&](const char *what, const std::vector<int> &stack, const std::string &words) {
        EXPECT_EQ(g_fe.quit_requested, 0) << what;
        EXPECT_EQ(page_stack(), stack) << what;
        EXPECT_STREQ(g_fe.error_title, "Settings not saved") << what;
        EXPECT_NE(std::strstr(g_fe.error_message, why.c_str()), nullptr) << what << ": " << g_fe.error_message;
        EXPECT_NE(std::strstr(g_fe.error_message, words.c_str()), nullptr) << what << ": " << g_fe.error_message;
        const std::string other = words == by_close ? by_exit : by_close;
        EXPECT_EQ(std::strstr(g_fe.error_message, other.c_str()), nullptr) << what << ": " << g_fe.error_message;
    };
    SDL_Event q = quit_event();
    auto choose_exit = [&] {
        g_fe.page_selection[fe_pg_main] = g_fe.item_count - 1;
        passes(1); // scrolled to it
        push_key(SDL_SCANCODE_RETURN);
    };
    auto close_again = [&] { SDL_PushEvent(&q); };
    auto exit_again = [&] {
        push_key(SDL_SCANCODE_RETURN); // the page dismissed: the main menu again
        passes(1);
        ASSERT_EQ(page_stack(), std::vector<int>{fe_pg_main});
        choose_exit();
    };
    struct row {
        const char *what;
        std::function<void()> ask;
        std::vector<int> stack; // with the page
        std::string words;
        std::function<void()> again;
    } rows[] = {
        {"a quit request", close_again, {fe_pg_main, fe_pg_error}, by_close, close_again},
        {"Exit on the main menu", choose_exit, {fe_pg_main, fe_pg_error}, by_exit, exit_again},
        {"Exit on the main menu, then the window closed", choose_exit, {fe_pg_main, fe_pg_error}, by_exit, close_again},
        {"a quit request, then Exit", close_again, {fe_pg_main, fe_pg_error}, by_close, exit_again},
        {"a quit request on another page",
         [&] {
             fe_push_page(fe_pg_controls);
             SDL_PushEvent(&q);
         },
         {fe_pg_main, fe_pg_controls, fe_pg_error},
         by_close,
         close_again},
    };
    for (const row &r : rows) {
        ASSERT_EQ(start({"--rom", rom_a.c_str()}), -1);
        freeze_clock();
        passes(1);
        ASSERT_EQ(chmod(ini.c_str(), 0444), 0);
        g_fe.settings.volume = 55; // a change the quit would lose
        r.ask();
        passes(1);
        settings_page(r.what, r.stack, r.words);
        // Asked again while they still cannot be written: the program ends.
        r.again();
        passes(1);
        EXPECT_EQ(g_fe.quit_requested, 1) << r.what;
        fe_shutdown();
        EXPECT_EQ(g_fe.exit_code, 1) << r.what;
        EXPECT_NE(log_text().find("] Settings not saved: " + why + "\n"), std::string::npos) << r.what;
        ASSERT_EQ(chmod(ini.c_str(), 0600), 0);
    }

    // The cause mended while the page is open, a quit from the menu saves and leaves.
    ASSERT_EQ(start({}), -1);
    freeze_clock();
    ASSERT_EQ(chmod(ini.c_str(), 0444), 0);
    g_fe.settings.volume = 55;
    SDL_PushEvent(&q);
    passes(1);
    settings_page("before the mend", {fe_pg_main, fe_pg_error}, by_close);
    ASSERT_EQ(chmod(ini.c_str(), 0600), 0);
    push_key(SDL_SCANCODE_RETURN); // dismissed
    passes(1);
    SDL_PushEvent(&q);
    passes(1);
    EXPECT_EQ(g_fe.quit_requested, 1);
    EXPECT_NE(read_text(ini).find("volume = 55\n"), std::string::npos);
    fe_shutdown();

    // In a game whose autosave fails too: the autosave's page, then (the game
    // ended) the settings' over the main menu, then the program ends.
    ASSERT_EQ(start({"--rom", rom_a.c_str(), "--no-menu"}), -1);
    freeze_clock();
    fe_step_frame();
    char autosave[fe_path_max];
    ASSERT_EQ(fe_state_path(0, autosave), 1);
    ASSERT_EQ(mkdir(autosave, 0700), 0);
    g_fe.settings.autosave_exit = 1;
    g_fe.settings.volume = 57;
    ASSERT_EQ(chmod(ini.c_str(), 0444), 0);
    SDL_PushEvent(&q);
    passes(1);
    EXPECT_EQ(g_fe.running, 1);
    EXPECT_EQ(page_stack(), (std::vector<int>{fe_pg_pause, fe_pg_error}));
    EXPECT_STREQ(g_fe.error_title, "Autosave failed");
    SDL_PushEvent(&q);
    passes(1);
    EXPECT_EQ(g_fe.running, 0);
    settings_page("after the autosave's page", {fe_pg_main, fe_pg_error}, by_close);
    SDL_PushEvent(&q);
    passes(1);
    EXPECT_EQ(g_fe.quit_requested, 1);
    fe_shutdown();
    ASSERT_EQ(chmod(ini.c_str(), 0600), 0);
    ASSERT_EQ(rmdir(autosave), 0);

    // Exit confirmed in a game (the autosave written), then the settings' page.
    ASSERT_EQ(start({"--rom", rom_a.c_str(), "--no-menu"}), -1);
    freeze_clock();
    fe_step_frame();
    g_fe.settings.autosave_exit = 1;
    g_fe.settings.volume = 56;
    ASSERT_EQ(chmod(ini.c_str(), 0444), 0);
    fe_open_menu(fe_pg_pause);
    fe_confirm(1, 0, "?");
    g_fe.page_selection[fe_pg_dialog] = 0;
    push_key(SDL_SCANCODE_RETURN);
    passes(1);
    EXPECT_EQ(g_fe.running, 0);
    EXPECT_TRUE(fe_is_file(autosave));
    settings_page("Exit confirmed in a game", {fe_pg_main, fe_pg_error}, by_exit);
    exit_again();
    passes(1);
    EXPECT_EQ(g_fe.quit_requested, 1);
    fe_shutdown();
    ASSERT_EQ(chmod(ini.c_str(), 0600), 0);
}

// The frame a window manager adds may be known only after the window was
// sized or placed: the window events of the next moments fit it again, a
// window the player moves later stays where it is put.
TEST_F(headless, PlacedWindowIsFittedAgainWhenItMoves) {
    ASSERT_EQ(start({}, tall_suite()), -1);
    freeze_clock();
    fe_toggle_fullscreen();
    fe_toggle_fullscreen();
    int w = 0, h = 0;
    SDL_GetWindowSize(g_fe.window, &w, &h);
    ASSERT_EQ(w, 896);
    ASSERT_EQ(h, 672);
    SDL_SetWindowPosition(g_fe.window, 300, 200); // as a window manager may put it
    SDL_Event moved = window_event(SDL_WINDOWEVENT_MOVED);
    SDL_PushEvent(&moved);
    passes(1);
    int x = 0, y = 0;
    SDL_GetWindowPosition(g_fe.window, &x, &y);
    EXPECT_EQ(x, 1024 - 896);
    EXPECT_EQ(y, 768 - 672);
    g_fe.clock_ticks += 3 * g_fe.perf_freq;
    SDL_SetWindowPosition(g_fe.window, 300, 200);
    SDL_PushEvent(&moved);
    passes(1);
    SDL_GetWindowPosition(g_fe.window, &x, &y);
    EXPECT_EQ(x, 300);
    EXPECT_EQ(y, 200);
    fe_shutdown();
}

// Full screen and back, by each way there is, brings the window back where it
// was, also where the window system moves the window by a frame SDL does not
// know whenever its least size is set (openbox, just after full screen).
TEST_F(headless, WindowComesBackWhereItWasAfterFullScreen) {
    ASSERT_EQ(start({"--rom", rom_a.c_str(), "--no-menu"}, tall_suite()), -1);
    freeze_clock();
    passes(1);
    auto keys = [this](const std::vector<SDL_Event> &events) {
        push_all(events);
        passes(1);
    };
    struct row {
        const char *what;
        std::function<void()> switch_once;
    } rows[] = {
        {"Alt+Return",
         [&] {
             keys({key_event(SDL_KEYDOWN, SDL_SCANCODE_RETURN, KMOD_LALT),
                   key_event(SDL_KEYUP, SDL_SCANCODE_RETURN, KMOD_LALT)});
         }},
        {"the full-screen hotkey",
         [&] {
             keys({down(SDL_SCANCODE_F11), up(SDL_SCANCODE_F11)});
         }},
        {"Mode on the Display page",
         [&] {
             fe_open_menu(fe_pg_main);
             fe_push_page(fe_pg_display);
             g_fe.page_selection[fe_pg_display] = 0;
             passes(1);
             keys({down(SDL_SCANCODE_RETURN), up(SDL_SCANCODE_RETURN)});
             fe_close_menu();
         }},
    };
    for (const row &r : rows) {
        ASSERT_EQ(g_fe.settings.fullscreen, 0) << r.what;
        SDL_SetWindowPosition(g_fe.window, 60, 50);
        g_frame_unknown_to_sdl = {1, 20};
        for (int trip = 1; trip <= 3; trip++) {
            r.switch_once();
            EXPECT_EQ(g_fe.settings.fullscreen, 1) << r.what;
            r.switch_once();
            int x = 0, y = 0, w = 0, h = 0;
            SDL_GetWindowPosition(g_fe.window, &x, &y);
            SDL_GetWindowSize(g_fe.window, &w, &h);
            EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({60, 50, 896, 672}))
                << r.what << ", round trip " << trip;
        }
        g_frame_unknown_to_sdl = {0, 0};
    }
    fe_shutdown();
}

// Settings that equal what settings.ini holds are lost by no quit: where the
// file cannot be written the program ends at once, and the file keeps its form.
TEST_F(headless, UnchangedSettingsQuitAtOnceWhereTheyCannotBeWritten) {
    const std::string ini = data + "settings.ini";
    ASSERT_EQ(start({"--rom", rom_a.c_str()}), -1);
    fe_shutdown();
    const std::string written = read_text(ini);
    ASSERT_NE(written.find("volume = 80\n"), std::string::npos);
    std::string own_form = "# kept by hand\n" + written;
    for (size_t at; (at = own_form.find(" = ")) != std::string::npos;) own_form.replace(at, 3, "=");
    // The file with one line of it replaced (an empty line: the key's line taken out).
    auto with_line = [&](const std::string &line, const std::string &by) {
        std::string text = written;
        size_t at = text.find(line);
        EXPECT_NE(at, std::string::npos) << line;
        return at == std::string::npos ? text : text.replace(at, line.size(), by);
    };
    const std::string added = "[by hand]\nwritten = while it ran\n";
    SDL_Event q = quit_event();
    struct row {
        const char *what;
        std::string text;
        std::function<void()> change; // null: nothing changes
        bool stays;
        std::string end = ""; // what the file holds at the end, when not `text`
    } rows[] = {
        {"as the program wrote them", written, nullptr, false},
        {"in a form of the player's own", own_form, nullptr, false},
        // strtol's base 0 reads 080 as 0: the program holds 0 and so loses nothing.
        {"a value in another form that loads to what is held", with_line("volume = 80\n", "volume = 080\n"), nullptr,
         false},
        {"a value in hexadecimal", with_line("volume = 80\n", "volume = 0x50\n"), nullptr, false},
        {"a value out of its bounds", with_line("latency_ms = 64\n", "latency_ms = 5000\n"),
         [] { ASSERT_EQ(g_fe.settings.latency_ms, 250); }, false},
        {"no line for a key", with_line("volume = 80\n", ""), nullptr, false},
        {"no line for a binding", with_line("p1_up = 82,-1,11\n", ""), nullptr, false},
        {"no line for the version", with_line("version = fake_a\n", ""), nullptr, false},
        {"a key the store does not hold, written there while the program ran", written,
         [&] {
             ASSERT_EQ(chmod(ini.c_str(), 0644), 0);
             ASSERT_TRUE(write_text(ini, written + added));
             ASSERT_EQ(chmod(ini.c_str(), 0444), 0);
         },
         false, written + added},
        {"a key the store holds, taken out of the file while the program ran", own_form + "\n[by hand]\nx = 1\n",
         [&] {
             ASSERT_EQ(chmod(ini.c_str(), 0644), 0);
             ASSERT_TRUE(write_text(ini, own_form));
             ASSERT_EQ(chmod(ini.c_str(), 0444), 0);
         },
         true, own_form},
        {"a setting changed", written, [] { g_fe.settings.volume = 55; }, true},
        {"a setting changed and changed back", written,
         [] {
             g_fe.settings.volume = 55;
             g_fe.settings.volume = 80;
         },
         false},
        {"a setting changed to what its line loads to", with_line("volume = 80\n", "volume = 080\n"),
         [] { g_fe.settings.volume = 80; }, true},
    };
    for (const row &r : rows) {
        ASSERT_TRUE(write_text(ini, r.text)) << r.what;
        ASSERT_EQ(chmod(ini.c_str(), 0444), 0); // no write bit binds even the superuser
        ASSERT_EQ(start({"--rom", rom_a.c_str()}), -1) << r.what;
        freeze_clock();
        passes(1);
        // The start, which stores the set it found, has nothing to write either.
        EXPECT_EQ(log_text().find("Settings not saved"), std::string::npos) << r.what << "\n" << log_text();
        if (r.change) r.change();
        SDL_PushEvent(&q);
        passes(1);
        EXPECT_EQ(g_fe.quit_requested, r.stays ? 0 : 1) << r.what;
        EXPECT_EQ(page_stack(), r.stays ? (std::vector<int>{fe_pg_main, fe_pg_error}) : std::vector<int>{fe_pg_main})
            << r.what;
        if (r.stays) {
            EXPECT_STREQ(g_fe.error_title, "Settings not saved") << r.what;
            SDL_PushEvent(&q); // asked again, the player leaves without them
            passes(1);
        }
        fe_shutdown();
        EXPECT_EQ(g_fe.exit_code, r.stays ? 1 : 0) << r.what;
        EXPECT_EQ(read_text(ini), r.end.empty() ? r.text : r.end) << r.what;
        ASSERT_EQ(chmod(ini.c_str(), 0600), 0);
    }
}

// Where a folder for a file cannot be made, the failure names that folder and
// its reason, not the write that could not follow: the autosave, a quick
// save, a screenshot and a movie alike.
TEST_F(headless, FailedSavesNameTheFolderThatCannotBeMade) {
    const std::string no_folder = "a file of that name is in the way";
    struct row {
        const char *what;
        bool as_root; // a check the superuser can make
        std::function<void()> make;
        std::function<std::string(const std::string &folder)> cause; // the folder's first step that failed
    } rows[] = {
        {"files where the folders should be", true,
         [&] {
             for (const char *f : {"states", "screenshots", "movies"}) {
                 ASSERT_EQ(std::system(("rm -rf '" + data + f + "'").c_str()), 0);
                 ASSERT_TRUE(write_text(data + f, "in the way"));
             }
         },
         [&](const std::string &folder) { return "cannot create folder " + folder + ": " + no_folder; }},
        {"a data folder the user cannot write", false,
         [&] {
             for (const char *f : {"states", "screenshots", "movies"})
                 ASSERT_EQ(std::system(("rm -rf '" + data + f + "'").c_str()), 0);
             ASSERT_EQ(chmod(data.c_str(), 0555), 0);
         },
         [&](const std::string &folder) { return "cannot create folder " + folder + ": Permission denied"; }},
    };
    for (const row &r : rows) {
        if (!r.as_root && geteuid() == 0) {
            std::printf("skipped as the superuser, who writes there all the same: %s\n", r.what);
            continue;
        }
        ASSERT_EQ(start({"--rom", rom_a.c_str(), "--no-menu"}), -1) << r.what;
        freeze_clock();
        fe_step_frame();
        r.make();
        const std::string states = data + "states", shots = data + "screenshots", movies = data + "movies";
        char why[fe_path_max + 300] = "";
        EXPECT_EQ(fe_save_slot(0, why, sizeof why), 0) << r.what;
        EXPECT_NE(std::strstr(why, r.cause(states).c_str()), nullptr) << r.what << ": " << why;
        struct said {
            const char *what;
            std::function<void()> act;
            std::string cause;
        } acts[] = {
            {"quick save", [] { fe_save_slot(1); }, r.cause(states)},
            {"screenshot", [] { fe_screenshot(); }, r.cause(shots)},
            {"movie", [] { fe_movie_record(); }, r.cause(movies)},
        };
        for (const said &a : acts) {
            testing::internal::CaptureStderr();
            a.act();
            const std::string err = testing::internal::GetCapturedStderr();
            // The toast keeps the start and end of a long text; the log has it whole.
            EXPECT_NE(err.find(a.cause + "\n"), std::string::npos) << r.what << ", " << a.what << ":\n" << err;
            EXPECT_EQ(err.find("No such file or directory"), std::string::npos) << r.what << ", " << a.what;
        }
        chmod(data.c_str(), 0700);
        fe_shutdown();
    }
}

// The child that runs the fake game with args; its standard error goes to err.
pid_t spawn_fake_game(const std::vector<std::string> &args, const std::string &err) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    // Signals ignored by whoever started the tests are not the program's to keep ignored here.
    for (int s : {SIGTERM, SIGINT, SIGHUP}) std::signal(s, SIG_DFL);
    FILE *f = std::freopen(err.c_str(), "w", stderr);
    if (!f) _exit(126);
    std::vector<char *> argv{const_cast<char *>(FE_FAKE_GAME)};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(FE_FAKE_GAME, argv.data());
    _exit(127);
}

// Waits for a file to hold a text while the child runs; false when it ended first or never wrote it.
bool wait_for_text(pid_t pid, const std::string &path, const std::string &text) {
    for (int i = 0; i < 3000; i++) { // a guard against a hang, not a measure of speed
        if (read_text(path).find(text) != std::string::npos) return true;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return false;
        usleep(10000);
    }
    return false;
}

// The exit status of the child, or -1 when it does not end (it is then
// killed). With `burst`, that signal is sent again every half millisecond
// until the child has ended, through its exit writes and its last moments.
int exit_status(pid_t pid, int burst = 0) {
    const int step_us = burst ? 500 : 10000;
    for (int i = 0; i < 30000000 / step_us; i++) { // a guard against a hang, not a measure of speed
        if (burst) kill(pid, burst);
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        usleep(useconds_t(step_us));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// One SIGTERM, SIGINT or SIGHUP ends a run with no window to close: each exit
// write is tried once, a failure is said with its cause and gives exit status
// 1, and what was there before stays as it was. A game that has run no frame
// (the signal came in the first moments) leaves the older autosave alone, and
// more signals in a burst change nothing of the end.
TEST_F(headless, OneSignalEndsTheRunAfterOneTryOfEachExitWrite) {
    const std::string slots = data + "states/fake_a-1234ABCD/", autosave = slots + "autosave.fest";
    const std::string ini = data + "settings.ini", shot = dir / "shot.png", err = dir / "err.txt";
    struct row {
        int signal;
        const char *name;
        bool writes_fail;
        bool frames_ran; // else the signal comes as the start-up has just begun
        bool burst;      // the signal is sent again and again until the program has ended
    } rows[] = {
        {SIGTERM, "SIGTERM", true, true, false},  {SIGINT, "SIGINT", true, true, false},
        {SIGHUP, "SIGHUP", true, true, false},    {SIGTERM, "SIGTERM", false, true, false},
        {SIGTERM, "SIGTERM", true, false, false}, {SIGINT, "SIGINT", false, false, false},
        {SIGTERM, "SIGTERM", true, true, true},   {SIGINT, "SIGINT", false, true, true},
        {SIGHUP, "SIGHUP", true, false, true},
    };
    const std::string older_state = "an older autosave", older_ini = "[display]\nvsync = 0\n", older_shot = "older";
    // The loop says it has run a while (120 passes of a game, so frames ran).
    setenv("FE_PROFILE", "1", 1);
    for (const row &r : rows) {
        const std::string what = std::string(r.name) + (r.writes_fail ? ", writes failing" : ", writes working") +
                                 (r.frames_ran ? ", in a game" : ", in the first moments") +
                                 (r.burst ? ", in a burst" : "");
        ASSERT_EQ(fe_mkdirs(slots.c_str()), 1);
        for (const std::string &p : {autosave, ini, shot}) chmod(p.c_str(), 0600);
        ASSERT_TRUE(write_text(autosave, older_state));
        ASSERT_TRUE(write_text(ini, older_ini));
        ASSERT_TRUE(write_text(shot, older_shot));
        if (r.writes_fail) { // no write bit binds even the superuser
            for (const std::string &p : {autosave, ini, shot}) ASSERT_EQ(chmod(p.c_str(), 0444), 0);
        }
        std::remove((data + "frontend.log").c_str());
        // --fullscreen is a setting to write however early the signal comes.
        pid_t pid = spawn_fake_game({"--rom", rom_a, "--no-menu", "--fullscreen", "--screenshot", shot}, err);
        ASSERT_GT(pid, 0);
        // The signal is caught from before the log is opened.
        ASSERT_TRUE(
            wait_for_text(pid, data + "frontend.log", r.frames_ran ? "] profile: loop " : "starting; data folder"))
            << what;
        kill(pid, r.signal);
        const int status = exit_status(pid, r.burst ? r.signal : 0);
        const std::string said = read_text(err);
        EXPECT_EQ(status, r.writes_fail ? 1 : 0) << what << "\n" << said;
        EXPECT_NE(said.find(std::string("] ") + r.name + ": the program ends"), std::string::npos) << what;
        struct failure {
            std::string text;
            bool said; // when the writes fail
        } failures[] = {
            {"] Autosave failed: cannot write " + autosave + ": file is read-only\n", r.frames_ran},
            {"] Settings not saved: cannot write settings.ini: file is read-only\n", true},
            // Early on there may be no picture yet to write.
            {"] Screenshot failed: " + shot + ": file is read-only\n", r.frames_ran},
        };
        for (const failure &f : failures) {
            if (!f.said && r.writes_fail) continue;
            EXPECT_EQ(said.find(f.text) != std::string::npos, r.writes_fail && f.said) << what << ": " << f.text;
        }
        if (r.writes_fail || !r.frames_ran) {
            EXPECT_EQ(read_text(autosave), older_state) << what;
        } else {
            EXPECT_EQ(read_text(autosave).rfind("FESTATE1", 0), 0u) << what;
            EXPECT_EQ(read_text(shot).rfind("\x89PNG", 0), 0u) << what;
        }
        if (r.writes_fail) {
            EXPECT_EQ(read_text(ini), older_ini) << what;
            EXPECT_EQ(read_text(shot), older_shot) << what;
        } else {
            EXPECT_NE(read_text(ini).find("fullscreen = 1\n"), std::string::npos) << what;
        }
        EXPECT_EQ(temp_names(slots), std::vector<std::string>{}) << what;
        EXPECT_EQ(temp_names(data), std::vector<std::string>{}) << what;
        EXPECT_EQ(temp_names(dir.path), std::vector<std::string>{}) << what;
    }
    unsetenv("FE_PROFILE");
    for (const std::string &p : {autosave, ini, shot}) chmod(p.c_str(), 0600);
}

void signal_now() { raise(SIGTERM); }

// In the middle of the data-folder step: as its log is opened.
void signal_at_the_log(const std::string &path) {
    if (path.size() >= 12 && path.compare(path.size() - 12, 12, "frontend.log") == 0) raise(SIGTERM);
}

// A signal that comes while a step of the start-up runs ends the start-up
// when that step is done, the last step too: no later step runs, a game that
// started ends without a frame, nothing is written for one. One that comes
// before the settings are read leaves the player's settings.ini exactly as
// it was: the program has none to write.
TEST_F(headless, SignalDuringTheStartupEndsItAtTheNextStep) {
    char autosave[fe_path_max];
    const std::string ini = data + "settings.ini";
    // The player's own values, in a form of their own.
    const std::string players = "# mine\n[display]\nvsync=0\nwindow_scale=5\nfullscreen=1\n[audio]\nvolume=35\n";
    struct row {
        const char *when;
        std::function<void(bool)> arm; // sets (true) or clears (false) the hook that raises the signal
        bool settings_read, game_started;
    } rows[] = {
        {"as the data folder's log is opened",
         [](bool on) { plat::open_stream_checked = on ? signal_at_the_log : nullptr; }, false, false},
        {"while the ROM set loads", [](bool on) { fake_on_load = on ? signal_now : nullptr; }, true, false},
        {"as the game starts", [](bool on) { fake_on_reset = on ? signal_now : nullptr; }, true, true},
    };
    for (const row &r : rows) {
        ASSERT_TRUE(write_text(ini, players)) << r.when;
        const int resets_before = fake_resets;
        r.arm(true);
        ASSERT_EQ(start({"--rom", rom_a.c_str(), "--no-menu"}), -1) << r.when;
        r.arm(false);
        EXPECT_EQ(g_fe.settings_read != 0, r.settings_read) << r.when;
        EXPECT_EQ(fake_resets, resets_before + (r.game_started ? 1 : 0)) << r.when;
        EXPECT_EQ(g_fe.menu_open, 0) << r.when;
        EXPECT_EQ(g_fe.quit_requested, 1) << r.when;
        EXPECT_EQ(g_fe.running, 0) << r.when;
        EXPECT_EQ(g_fe.frame_count, 0u) << r.when;
        fe_shutdown();
        EXPECT_EQ(g_fe.exit_code, 0) << r.when;
        if (!r.settings_read) {
            EXPECT_EQ(read_text(ini), players) << r.when << ": the settings were not read";
        }
        ASSERT_EQ(fe_state_path(0, autosave), 1) << r.when;
        EXPECT_FALSE(fe_is_file(autosave)) << r.when << ": a game that ran no frame has no autosave";
        EXPECT_NE(log_text().find("] SIGTERM: the program ends"), std::string::npos) << r.when;
    }
}

// While it lives the quit signals are caught as they are in a program started
// with their default dispositions, whatever the tests were started with (a
// signal ignored by nohup or by a script's background job stays ignored in
// the program, rightly); after it, they are as they were.
struct quit_signals_from_defaults {
    static constexpr int signals[] = {SIGTERM, SIGINT, SIGHUP};
    struct sigaction was[3]{};
    quit_signals_from_defaults() {
        plat::release_quit_signals();
        for (int i = 0; i < 3; i++) {
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            sigemptyset(&dfl.sa_mask);
            sigaction(signals[i], &dfl, &was[i]);
        }
        plat::catch_quit_signals();
    }
    ~quit_signals_from_defaults() {
        plat::release_quit_signals();
        for (int i = 0; i < 3; i++) sigaction(signals[i], &was[i], nullptr);
    }
    quit_signals_from_defaults(const quit_signals_from_defaults &) = delete;
    quit_signals_from_defaults &operator=(const quit_signals_from_defaults &) = delete;
};

// A signal that came before the start-up (after the signals were caught, as
// the program's entry does first) ends it at its first step: no data folder,
// log or settings are touched, and of several the first is the one said.
TEST_F(headless, SignalBeforeTheStartupEndsItAtOnce) {
    const quit_signals_from_defaults caught;
    const std::string ini = data + "settings.ini", log = data + "frontend.log",
                      players = "[display]\nwindow_scale = 5\n";
    struct row {
        std::vector<int> signals;
        const char *said;
    } rows[] = {
        {{SIGTERM}, "SIGTERM"},
        {{SIGHUP, SIGTERM}, "SIGHUP"},
        {{SIGINT, SIGINT, SIGHUP}, "SIGINT"},
    };
    for (const row &r : rows) {
        std::remove(log.c_str());
        ASSERT_TRUE(write_text(ini, players));
        plat::take_quit_signal(); // none left from before
        for (int s : r.signals) raise(s);
        testing::internal::CaptureStderr();
        ASSERT_EQ(start({"--rom", rom_a.c_str(), "--no-menu"}), -1) << r.said;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(g_fe.quit_signal, r.signals[0]) << r.said;
        EXPECT_EQ(g_fe.quit_requested, 1) << r.said;
        EXPECT_EQ(g_fe.window, nullptr) << r.said;
        EXPECT_EQ(g_fe.settings_read, 0) << r.said;
        EXPECT_NE(err.find(std::string("] ") + r.said + ": the program ends"), std::string::npos) << err;
        fe_shutdown();
        EXPECT_EQ(g_fe.exit_code, 0) << r.said;
        EXPECT_FALSE(fe_is_file(log.c_str())) << r.said << ": the data folder's step ran";
        EXPECT_EQ(read_text(ini), players) << r.said;
    }
}

// The close button keeps its pages: SDL's quit event is not a signal's.
TEST_F(headless, QuitEventKeepsItsPagesWhileASignalDoesNot) {
    ASSERT_EQ(start({"--rom", rom_a.c_str(), "--no-menu"}), -1);
    freeze_clock();
    fe_step_frame();
    char autosave[fe_path_max];
    ASSERT_EQ(fe_state_path(0, autosave), 1);
    ASSERT_EQ(mkdir(autosave, 0700), 0); // the autosave cannot be written
    g_fe.settings.autosave_exit = 1;
    SDL_Event q = quit_event();
    SDL_PushEvent(&q);
    passes(1);
    EXPECT_EQ(g_fe.quit_requested, 0);
    EXPECT_STREQ(g_fe.error_title, "Autosave failed");
    // A signal on that page: the game ends without its autosave and the run ends.
    raise(SIGTERM);
    passes(1);
    EXPECT_EQ(g_fe.running, 0);
    EXPECT_EQ(g_fe.quit_requested, 1);
    EXPECT_EQ(g_fe.exit_code, 1);
    EXPECT_TRUE(fe_is_dir(autosave));
    fe_shutdown();
    ASSERT_EQ(rmdir(autosave), 0);
}

// --screenshot through a symbolic link: the write makes its temporary beside
// the link's target, so the start sweeps there, under the same keep rules. A
// path that names a folder has no temporaries to sweep.
TEST_F(headless, ExitScreenshotSweepsWhereItsWriteMakesTemporaries) {
    scratch_dir shots, real;
    const std::string gone = gone_process(), running = std::to_string(getpid());
    ASSERT_TRUE(write_text(real / "real.png", "target"));
    ASSERT_EQ(symlink((real / "real.png").c_str(), (shots / "absolute.png").c_str()), 0);
    ASSERT_EQ(symlink(("../" + real.path.substr(real.path.rfind('/') + 1) + "/real.png").c_str(),
                      (shots / "relative.png").c_str()),
              0);
    ASSERT_EQ(symlink((real / "missing.png").c_str(), (shots / "dangling.png").c_str()), 0);
    ASSERT_EQ(symlink(real.path.c_str(), (shots / "folder").c_str()), 0);
    struct file {
        std::string path;
        char kind; // 'f' file, 'l' symbolic link
    };
    struct row {
        const char *what;
        std::string screenshot;
        std::vector<std::pair<file, bool>> files; // each with whether the start removes it
    } rows[] = {
        {"an absolute link",
         shots / "absolute.png",
         {{{real / ("real.png.tmp-" + gone + "-1"), 'f'}, true},
          {{real / ("real.png.tmp-" + running + "-1"), 'f'}, false},
          {{real / ("real.png.tmp-" + gone + "-2"), 'l'}, false},
          {{shots / ("absolute.png.tmp-" + gone + "-1"), 'f'}, false},
          {{real / ("other.png.tmp-" + gone + "-1"), 'f'}, false}}},
        {"a relative link", shots / "relative.png", {{{real / ("real.png.tmp-" + gone + "-3"), 'f'}, true}}},
        {"a link whose target is not there yet",
         shots / "dangling.png",
         {{{real / ("missing.png.tmp-" + gone + "-1"), 'f'}, true}}},
        {"a folder with a trailing slash", real.path + "/", {{{real / (".tmp-" + gone + "-1"), 'f'}, false}}},
        {"a link to a folder",
         shots / "folder",
         {{{shots / ("folder.tmp-" + gone + "-1"), 'f'}, false}, {{real.path + ".tmp-" + gone + "-1", 'f'}, false}}},
    };
    for (const row &r : rows) {
        ASSERT_TRUE(write_text(real / "real.png", "target")); // the exit before wrote its picture there
        for (const auto &[f, removed] : r.files)
            ASSERT_TRUE(f.kind == 'f' ? write_text(f.path, "x")
                                      : symlink((real / "real.png").c_str(), f.path.c_str()) == 0)
                << f.path;
        ASSERT_EQ(start({"--screenshot", r.screenshot.c_str()}), -1) << r.what;
        for (const auto &[f, removed] : r.files) {
            struct stat st;
            EXPECT_EQ(lstat(f.path.c_str(), &st) != 0, removed) << r.what << ": " << f.path;
        }
        EXPECT_EQ(read_text(real / "real.png"), "target") << r.what;
        fe_shutdown();
        for (const auto &[f, removed] : r.files) std::remove(f.path.c_str());
    }
    // A folder is still refused as the screenshot's file.
    ASSERT_EQ(start({"--screenshot", (real.path + "/").c_str()}), -1);
    fe_shutdown();
    EXPECT_EQ(g_fe.exit_code, 1);
    EXPECT_NE(log_text().find("Screenshot failed: " + real.path + "/: not a regular file"), std::string::npos);
}

// A profile that was asked for or found but cannot be used is one of the
// start-up's notices on screen, as its log line says; the queue keeps every
// notice however many there are.
TEST_F(headless, ProfileThatCannotBeUsedIsAStartupNotice) {
    const std::string profiles = data + "profiles/";
    ASSERT_EQ(fe_mkdirs(profiles.c_str()), 1);
    const std::string missing = dir / "missing.json", broken = dir / "broken.json", other = dir / "other.json";
    ASSERT_TRUE(write_text(broken, "{\n\"title\" \"x\"}"));
    ASSERT_TRUE(write_text(other, "{\"id\": \"fake_b\"}"));
    const std::string defaults = "; running on the game's defaults";
    struct row {
        const char *what;
        std::string profile; // --profile, or empty
        std::string in_data; // profiles/fake_a.json, or empty
        std::string notice;  // the start-up's notice, empty: none
    } rows[] = {
        {"a missing file", missing, "",
         "Profile " + missing + " not used: cannot read: No such file or directory" + defaults},
        {"a broken file", broken, "", "Profile " + broken + " not used: rejected: line 2: expected ':'" + defaults},
        {"another version's", other, "",
         "Profile " + other + " not used: its id 'fake_b' is not this game's ('fake_a')" + defaults},
        {"a missing file, the data folder's used", missing, "{\"title\": \"Mine\"}",
         "Profile " + missing + " not used: cannot read: No such file or directory; using " + profiles + "fake_a.json"},
        {"a broken file in the data folder", "", "{,}", "Profile " + profiles + "fake_a.json not used: rejected: "},
        {"a good file", "", "{\"title\": \"Mine\"}", ""},
    };
    for (const row &r : rows) {
        std::remove((profiles + "fake_a.json").c_str());
        if (!r.in_data.empty()) {
            ASSERT_TRUE(write_text(profiles + "fake_a.json", r.in_data));
        }
        std::vector<const char *> args{"--rom", rom_a.c_str()};
        if (!r.profile.empty()) args.insert(args.end(), {"--profile", r.profile.c_str()});
        ASSERT_EQ(start(args), -1) << r.what;
        std::vector<std::string> shown = startup_toasts();
        std::vector<std::string> notices;
        for (const std::string &t : shown)
            if (t.rfind("Profile ", 0) == 0) notices.push_back(t);
        if (r.notice.empty()) {
            EXPECT_EQ(notices, std::vector<std::string>{}) << r.what;
        } else {
            ASSERT_EQ(notices.size(), 1u) << r.what;
            // A toast too long for its room loses folders of its paths, not
            // the words that say what is not used and why.
            const std::string &t = notices[0];
            const size_t cause = r.notice.find(" not used: "), next_path = r.notice.find(" /", cause);
            EXPECT_EQ(t.rfind("Profile /", 0), 0u) << r.what << ": " << t;
            EXPECT_NE(t.find(r.notice.substr(cause, next_path - cause)), std::string::npos) << r.what << ": " << t;
            EXPECT_NE(log_text().find(r.notice), std::string::npos) << r.what << ": " << r.notice;
        }
        fe_shutdown();
    }

    // With every other start-up problem: each notice comes in turn, none dropped.
    const std::string ini = data + "settings.ini", log = data + "frontend.log";
    std::remove((profiles + "fake_a.json").c_str());
    ASSERT_TRUE(write_text(log, "old run\n"));
    ASSERT_TRUE(write_text(ini, "[display]\nvsync = 0\n")); // what the start would write differs
    ASSERT_EQ(chmod(ini.c_str(), 0444), 0);
    ASSERT_EQ(chmod(log.c_str(), 0444), 0);
    ASSERT_EQ(std::system(("rm -rf '" + data + "states'").c_str()), 0);
    ASSERT_TRUE(write_text(data + "states", "a file where the folder should be"));
    ASSERT_EQ(start({"--rom", rom_a.c_str(), "--profile", missing.c_str()}), -1);
    g_fe.toasts_wait = 1;                                          // as while the start-up runs
    for (int i = 0; i < 9; i++) fe_toast("start-up notice %d", i); // more than the queue first has room for
    g_fe.toasts_wait = 0;
    std::vector<std::string> shown = startup_toasts();
    std::vector<std::string> want = {
        "Settings not saved: cannot write settings.ini: file is read-only",
        "Data folder not usable: settings and saves may not be kept",
        "frontend.log not usable (file is read-only): the log goes to standard error only",
    };
    ASSERT_GE(shown.size(), want.size() + 10);
    EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 3), want);
    EXPECT_EQ(shown[3].rfind("Profile " + missing.substr(0, 20), 0), 0u) << shown[3];
    for (int i = 0; i < 9; i++) EXPECT_EQ(shown[size_t(4 + i)], "start-up notice " + std::to_string(i));
    fe_shutdown();
    chmod(ini.c_str(), 0600);
    chmod(log.c_str(), 0600);
}

} // namespace
