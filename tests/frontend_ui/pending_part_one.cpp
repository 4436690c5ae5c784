// Weak stand-ins for the entry file of the frontend while it is still being
// written; the library's own definitions replace them once they exist.
#include <cstdio>

#include "frontend/fe_api.h"

__attribute__((weak)) fe_app g_fe;

__attribute__((weak)) void fe_window_content_size(int scale, int* w, int* h) {
    int ch = scale * static_cast<int>(g_fe.adapter->height);
    int cw = static_cast<int>(ch * g_fe.adapter->aspect + 0.5);
    *w = (g_fe.settings.rotation & 1) ? ch : cw;
    *h = (g_fe.settings.rotation & 1) ? cw : ch;
}

__attribute__((weak)) void fe_window_title(char* out, size_t cap) {
    std::snprintf(out, cap, "%s - %s", g_fe.suite ? g_fe.suite->title : "", g_fe.adapter->title);
}

__attribute__((weak)) const char* fe_exe_dir() { return ""; }
