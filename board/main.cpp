// The program entry: builds the three version descriptors once and runs the
// frontend over them, then destroys any board the frontend left running.
#include "board/adapter.h"

int main(int argc, char **argv) {
    const fe_suite suite = krv::adapter_suite();
    const int result = fe_run_suite(&suite, argc, argv);
    krv::adapter_destroy_board();
    return result;
}
