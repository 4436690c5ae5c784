// A minimal CP/M stand-in for running Z80 instruction exercisers: loads a
// .COM program at 0x0100, answers BDOS functions 2 and 9 at address 5,
// stops when the program jumps to 0, and prints what the program printed.
// A program that has not ended within a budget of T-states (--max-t, by
// default about twice what an exerciser takes) fails.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cpu/z80/z80_cpu.h"

namespace {

constexpr uint16_t load_address = 0x0100;
constexpr uint16_t bdos_entry = 0x0005;
constexpr uint16_t bdos_return = 0xFE00; // a RET; also the top of the program's stack
constexpr size_t max_program = 0x10000 - load_address - 0x200;
constexpr uint64_t default_max_t = 100'000'000'000;

uint8_t g_mem[65536];

uint8_t read_cb(void *, uint16_t a) { return g_mem[a]; }
void write_cb(void *, uint16_t a, uint8_t v) { g_mem[a] = v; }

void bdos(const z80_cpu &cpu) {
    const int function = cpu.bc & 0xFF;
    if (function == 2) {
        std::putchar(cpu.de & 0xFF);
    } else if (function == 9) {
        // A string without its '$' ends at the top of memory.
        for (uint32_t a = cpu.de & 0xFFFF; a < 0x10000 && g_mem[a] != '$'; ++a) std::putchar(g_mem[a]);
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    int arg = 1;
    uint64_t max_t = default_max_t;
    if (argc > 2 && std::strcmp(argv[1], "--max-t") == 0) {
        char *end = nullptr;
        max_t = std::strtoull(argv[2], &end, 10);
        if (end == argv[2] || *end != '\0') max_t = 0; // not a count
        arg = 3;
    }
    if (argc != arg + 1 || max_t == 0) {
        std::fprintf(stderr, "usage: z80_exerciser [--max-t T-STATES] FILE.com\n");
        return 2;
    }
    const char *path = argv[arg];
    std::FILE *f = std::fopen(path, "rb");
    if (!f) {
        std::fprintf(stderr, "z80_exerciser: cannot open %s\n", path);
        return 2;
    }
    std::vector<uint8_t> program(max_program + 1);
    const size_t size = std::fread(program.data(), 1, program.size(), f);
    const bool read_error = std::ferror(f) != 0;
    std::fclose(f);
    if (read_error || size == 0 || size > max_program) {
        std::fprintf(stderr, "z80_exerciser: %s is %s\n", path,
                     read_error  ? "unreadable"
                     : size == 0 ? "empty"
                                 : "too large for a .COM program");
        return 2;
    }
    std::memcpy(g_mem + load_address, program.data(), size);
    // Address 5 jumps to a RET; the word at 6 tells the program where memory ends.
    g_mem[bdos_entry] = 0xC3;
    g_mem[bdos_entry + 1] = uint8_t(bdos_return);
    g_mem[bdos_entry + 2] = uint8_t(bdos_return >> 8);
    g_mem[bdos_return] = 0xC9;

    static z80_cpu cpu;
    cpu.mem_read = read_cb;
    cpu.mem_write = write_cb;
    cpu.init();
    cpu.reset();
    cpu.pc = load_address;
    // The return address 0 on the stack ends a program that simply returns.
    g_mem[bdos_return - 1] = g_mem[bdos_return - 2] = 0;
    cpu.sp = bdos_return - 2;

    uint64_t t_states = 0;
    for (;;) {
        const uint16_t pc = uint16_t(cpu.pc);
        if (!cpu.prefix_pending && pc == 0) break;
        if (t_states >= max_t) {
            std::printf("\n[z80_exerciser: the program did not end within %llu T-states]\n",
                        static_cast<unsigned long long>(max_t));
            return 1;
        }
        if (!cpu.prefix_pending && pc == bdos_entry) bdos(cpu);
        cpu.cycles_left = 1;
        cpu.run();
        t_states += uint64_t(1 - cpu.cycles_left);
    }
    std::printf("\n[z80_exerciser: %llu T-states]\n", static_cast<unsigned long long>(t_states));
    return 0;
}
