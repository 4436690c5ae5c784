// POSIX implementation of the quit signals' flag.
#include "platform/signals.h"

#include <csignal>
#include <cstdio>

namespace plat {

namespace {

const int quit_signals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int quit_signal_count = int(sizeof quit_signals / sizeof quit_signals[0]);

volatile std::sig_atomic_t g_caught;
struct sigaction g_before[quit_signal_count];
bool g_catching;

// Only what is safe in a signal handler: the flag is set, and the program's
// own loop does the rest.
extern "C" void on_quit_signal(int signal) {
    if (!g_caught) g_caught = signal;
}

} // namespace

void catch_quit_signals() {
    if (g_catching) return;
    g_caught = 0;
    for (int i = 0; i < quit_signal_count; i++) {
        struct sigaction now {};
        sigaction(quit_signals[i], nullptr, &g_before[i]);
        if (g_before[i].sa_handler == SIG_IGN) continue;
        now.sa_handler = on_quit_signal;
        sigemptyset(&now.sa_mask);
        now.sa_flags = SA_RESTART; // the file calls of the exit writes are not cut short
        sigaction(quit_signals[i], &now, nullptr);
    }
    g_catching = true;
}

void release_quit_signals() {
    if (!g_catching) return;
    for (int i = 0; i < quit_signal_count; i++) sigaction(quit_signals[i], &g_before[i], nullptr);
    g_catching = false;
}

int take_quit_signal() {
    const int signal = g_caught;
    g_caught = 0;
    return signal;
}

const char *signal_name(int signal) {
    switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: break;
    }
    static char text[32];
    std::snprintf(text, sizeof text, "signal %d", signal);
    return text;
}

} // namespace plat
