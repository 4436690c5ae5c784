// z80_conformance DIR [FILE...]: runs the Z80 single-step test files of DIR
// (all *.json.gz, or the named ones) against z80_cpu and prints one line per
// file, what each by-design rule excused and "N passed, N failed".
#include "tools/z80_conformance/runner.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: z80_conformance DIR [FILE...]\n");
        return 2;
    }
    return krv::z80_conformance::run_folder(argv[1], std::vector<std::string>(argv + 2, argv + argc), stdout);
}
