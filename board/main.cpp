// The program entry: builds the three version descriptors once and runs the
// frontend over them, then destroys any board the frontend left running.
#include "board/adapter.h"
#include "platform/signals.h"

int main(int argc, char **argv) {
    // First of all: a quit signal from here on ends the program through its
    // exit writes (with status 0 or 1), never by the signal itself.
    plat::catch_quit_signals();
    const fe_suite suite = krv::adapter_suite();
    const int result = fe_run_suite(&suite, argc, argv);
    krv::adapter_destroy_board();
    return result;
}
