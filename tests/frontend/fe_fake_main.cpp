// Test-only program: the frontend over the fake suite.
#include "frontend/fe_adapter.h"
#include "platform/signals.h"
#include "tests/frontend/fake_suite.h"

int main(int argc, char **argv) {
    plat::catch_quit_signals(); // as the program does, before anything else
    return fe_run_suite(&fake_suite, argc, argv);
}
