// What the window system does with the window where SDL cannot tell: whether
// a window manager makes windows full screen, the size the window has, and
// where the pointer is on the screen.
#include "frontend/fe_api.h"

#include <SDL_syswm.h>

#if defined(KRV_HAVE_X11) && defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#define FE_X11 1
#endif

#ifdef FE_X11
namespace {

bool x11_window(SDL_Window *window, Display **display, Window *xwindow) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    *display = info.info.x11.display;
    *xwindow = info.info.x11.window;
    return *display && *xwindow;
}

// A window the manager named may be gone: the query then fails quietly
// instead of ending the program through Xlib's default error handler.
int ignore_error(Display *, XErrorEvent *) { return 0; }

// The 32-bit items of a property (at most `most`), or none; the caller frees them with XFree.
unsigned long property_items(Display *d, Window w, const char *name, Atom type, long most, unsigned char **data) {
    *data = nullptr;
    Atom property = XInternAtom(d, name, True);
    if (property == None) return 0;
    Atom got_type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    if (XGetWindowProperty(d, w, property, 0, most, False, type, &got_type, &format, &count, &after, data) != Success ||
        !*data || got_type != type || format != 32) {
        if (*data) XFree(*data);
        *data = nullptr;
        return 0;
    }
    return count;
}

// The window that a window's _NET_SUPPORTING_WM_CHECK names, 0 when none.
Window wm_check(Display *d, Window of) {
    unsigned char *data = nullptr;
    Window named = 0;
    if (property_items(d, of, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, 1, &data) == 1)
        named = Window(reinterpret_cast<unsigned long *>(data)[0]);
    if (data) XFree(data);
    return named;
}

// A window manager runs (its check window names itself) and says that it
// makes windows full screen.
bool manager_fullscreens(Display *d) {
    Window root = DefaultRootWindow(d);
    XSync(d, False);
    int (*before)(Display *, XErrorEvent *) = XSetErrorHandler(ignore_error);
    Window check = wm_check(d, root);
    bool runs = check && wm_check(d, check) == check;
    bool fullscreens = false;
    Atom wanted = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", True);
    unsigned char *data = nullptr;
    unsigned long n = runs && wanted != None ? property_items(d, root, "_NET_SUPPORTED", XA_ATOM, 4096, &data) : 0;
    for (unsigned long i = 0; i < n && !fullscreens; i++)
        fullscreens = Atom(reinterpret_cast<unsigned long *>(data)[i]) == wanted;
    if (data) XFree(data);
    XSync(d, False);
    XSetErrorHandler(before);
    return fullscreens;
}

} // namespace
#endif

int fe_window_system_fullscreens(SDL_Window *window) {
    if (g_fe.no_window_manager) return 0;
#ifdef FE_X11
    Display *d = nullptr;
    Window w = 0;
    if (x11_window(window, &d, &w)) return manager_fullscreens(d);
#else
    (void)window;
#endif
    // Other systems (Wayland, Windows, macOS) make a window full screen themselves.
    return 1;
}

void fe_window_system_fullscreen_when_shown(SDL_Window *window) {
#ifdef FE_X11
    // SDL asks the manager only once the window is mapped, which the manager
    // shows at its windowed size first.
    Display *d = nullptr;
    Window w = 0;
    if (!x11_window(window, &d, &w)) return;
    Atom state = XInternAtom(d, "_NET_WM_STATE", False), full = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    unsigned char *data = nullptr;
    unsigned long n = property_items(d, w, "_NET_WM_STATE", XA_ATOM, 64, &data);
    bool has = false;
    for (unsigned long i = 0; i < n && !has; i++) has = Atom(reinterpret_cast<unsigned long *>(data)[i]) == full;
    if (data) XFree(data);
    if (!has)
        XChangeProperty(d, w, state, XA_ATOM, 32, n ? PropModeAppend : PropModeReplace,
                        reinterpret_cast<unsigned char *>(&full), 1);
    XFlush(d);
#else
    (void)window; // other systems show a window full screen as SDL asks
#endif
}

void fe_window_system_black_when_shown(SDL_Window *window) {
#ifdef FE_X11
    // Until the program presents its first picture the server shows the
    // window's background, which SDL leaves to show the screen behind.
    Display *d = nullptr;
    Window w = 0;
    if (!x11_window(window, &d, &w)) return;
    XSetWindowBackground(d, w, 0); // black in every true-colour visual
    XFlush(d);
#else
    (void)window; // the first picture presented is the first seen
#endif
}

int fe_pointer_on_screen(SDL_Window *window, int *x, int *y, int *in_x, int *in_y) {
    int wx = 0, wy = 0;
#ifdef FE_X11
    // Asked of the server: SDL keeps the last place it was told of, which
    // may be from before the pointer moved.
    Display *d = nullptr;
    Window xw = 0, root = 0, child = 0;
    unsigned int buttons = 0;
    if (!g_fe.pointer_told && x11_window(window, &d, &xw)) {
        if (!XQueryPointer(d, xw, &root, &child, x, y, &wx, &wy, &buttons)) return 0;
        if (in_x) *in_x = wx;
        if (in_y) *in_y = wy;
        return 1;
    }
#endif
    if (g_fe.pointer_told) {
        *x = g_fe.pointer_told_x;
        *y = g_fe.pointer_told_y;
    } else {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!window || !SDL_GetWindowWMInfo(window, &info) ||
            (info.subsystem != SDL_SYSWM_WINDOWS && info.subsystem != SDL_SYSWM_COCOA))
            return 0;
        SDL_GetGlobalMouseState(x, y);
    }
    // Its place in the window from the place of the window's inside.
    if (window) SDL_GetWindowPosition(window, &wx, &wy);
    if (in_x) *in_x = *x - wx;
    if (in_y) *in_y = *y - wy;
    return 1;
}

int fe_window_real_size(SDL_Window *window, int *w, int *h) {
    if (g_fe.real_size_w > 0 && g_fe.real_size_h > 0) {
        *w = g_fe.real_size_w;
        *h = g_fe.real_size_h;
        return 1;
    }
#ifdef FE_X11
    Display *d = nullptr;
    Window xw = 0;
    XWindowAttributes a;
    if (x11_window(window, &d, &xw) && XGetWindowAttributes(d, xw, &a)) {
        *w = a.width;
        *h = a.height;
        return 1;
    }
#else
    (void)window;
    (void)w;
    (void)h;
#endif
    return 0;
}
