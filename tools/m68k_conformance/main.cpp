// m68k_conformance [-v N] DIR [FILE...]: runs the 68000 single-step test
// files of DIR (all *.json.gz, or the named ones) through the core and prints
// one line per file, what each by-design rule excused and a closing count;
// -v N shows up to N failures of each file (by default the first, so that a
// failed test is named). Every test also runs a second time with reads from
// host pages, which must end the same.
#include <cstdlib>
#include <cstring>

#include "tools/m68k_conformance/runner.h"

int main(int argc, char **argv) {
    int arg = 1, verbose = 1;
    if (argc > 3 && std::strcmp(argv[1], "-v") == 0) {
        verbose = std::atoi(argv[2]);
        arg = 3;
    }
    if (arg >= argc) {
        std::fprintf(stderr, "usage: m68k_conformance [-v N] DIR [FILE...]\n");
        return 2;
    }
    const std::string dir = argv[arg++];
    std::vector<std::string> files(argv + arg, argv + argc);
    return krv::conformance::run_folder(dir, files, verbose, stdout);
}
