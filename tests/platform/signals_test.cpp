// The quit signals' flag: what is caught, what stays ignored, which signal is
// kept, when the flag clears and what the signals do once given back.
#include "platform/signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace {

volatile std::sig_atomic_t g_before_ran;
extern "C" void handler_before(int) { g_before_ran = 1; }

// What a signal did before the program caught it.
enum before_kind { by_default, ignored, own_handler };

void set_before(int signal, before_kind kind) {
    struct sigaction a {};
    a.sa_handler = kind == ignored ? SIG_IGN : kind == own_handler ? handler_before : SIG_DFL;
    sigemptyset(&a.sa_mask);
    ASSERT_EQ(sigaction(signal, &a, nullptr), 0);
}

void (*handler_now(int signal))(int) {
    struct sigaction a {};
    sigaction(signal, nullptr, &a);
    return a.sa_handler;
}

TEST(QuitSignals, CaughtKeptTakenAndGivenBack) {
    struct row {
        const char *rule;
        int signal; // the one whose disposition is set before
        before_kind before;
        std::vector<int> raised; // while caught
        int first_take, second_take;
    } rows[] = {
        {"SIGTERM is caught into the flag", SIGTERM, by_default, {SIGTERM}, SIGTERM, 0},
        {"SIGINT is caught into the flag", SIGINT, by_default, {SIGINT}, SIGINT, 0},
        {"SIGHUP is caught into the flag", SIGHUP, own_handler, {SIGHUP}, SIGHUP, 0},
        {"the first signal is kept, a later one does not replace it",
         SIGTERM,
         by_default,
         {SIGINT, SIGTERM, SIGHUP},
         SIGINT,
         0},
        {"a signal ignored at start (nohup) stays ignored", SIGHUP, ignored, {SIGHUP}, 0, 0},
        {"an ignored signal leaves the flag to the others", SIGHUP, ignored, {SIGHUP, SIGTERM}, SIGTERM, 0},
        {"nothing raised, nothing taken", SIGINT, by_default, {}, 0, 0},
    };
    const int quit_signals[] = {SIGTERM, SIGINT, SIGHUP};
    for (const row &r : rows) {
        for (int s : quit_signals) set_before(s, s == r.signal ? r.before : by_default);
        g_before_ran = 0;
        plat::catch_quit_signals();
        for (int s : r.raised) ASSERT_EQ(raise(s), 0) << r.rule; // a signal not caught ends the test here
        EXPECT_EQ(plat::take_quit_signal(), r.first_take) << r.rule;
        EXPECT_EQ(plat::take_quit_signal(), r.second_take) << r.rule << ": the flag is cleared when taken";
        EXPECT_EQ(g_before_ran, 0) << r.rule << ": the handler from before runs only once given back";
        plat::release_quit_signals();
        // Given back: each signal does what it did before.
        for (int s : quit_signals) {
            before_kind want = s == r.signal ? r.before : by_default;
            void (*h)(int) = handler_now(s);
            EXPECT_EQ(h, want == ignored       ? SIG_IGN
                         : want == own_handler ? handler_before
                                               : SIG_DFL)
                << r.rule << ", " << plat::signal_name(s);
        }
        if (r.before == own_handler) {
            ASSERT_EQ(raise(r.signal), 0);
            EXPECT_EQ(g_before_ran, 1) << r.rule;
            EXPECT_EQ(plat::take_quit_signal(), 0) << r.rule << ": a signal given back sets no flag";
        }
        for (int s : quit_signals) set_before(s, by_default);
    }
}

} // namespace
