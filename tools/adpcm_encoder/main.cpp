// adpcm_encoder OUT SIZE PCM...: builds a sample ROM of SIZE bytes whose
// phrases 1, 2, ... are the given raw files of signed 16-bit little-endian
// mono samples (taken at 12 bits).
#include "platform/files.h"
#include "tools/adpcm_encoder/adpcm_encoder.h"

#include <cstdio>
#include <cstdlib>

// Encodes each PCM argument as one phrase, in command-line order, then has build_rom lay them all
// out and writes the finished image. OUT is written last, so an unreadable input or a failed build
// never touches it. A bad command line exits with 2, a file or build failure with 1.
int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: adpcm_encoder OUT SIZE PCM...\n");
        return 2;
    }
    char *end = nullptr;
    // Base 0 takes decimal, 0x hex and leading-zero octal, so 0x40000 and 262144 are the same
    // size.
    const unsigned long size = std::strtoul(argv[2], &end, 0);
    if (end == argv[2] || *end != 0) {
        std::fprintf(stderr, "adpcm_encoder: bad size %s\n", argv[2]);
        return 2;
    }
    std::vector<std::vector<uint8_t>> phrases;
    for (int i = 3; i < argc; ++i) {
        std::vector<uint8_t> raw;
        if (plat::read_file(argv[i], 16u << 20, raw) != plat::read_status::ok || raw.size() < 2) {
            std::fprintf(stderr, "adpcm_encoder: cannot read samples from %s\n", argv[i]);
            return 1;
        }
        std::vector<int16_t> pcm(raw.size() / 2);
        // The cast to int16_t restores the sign before the shift: bytes 00 80 give -32768, then
        // -2048.
        for (size_t k = 0; k < pcm.size(); ++k) pcm[k] = int16_t(int16_t(raw[2 * k] | raw[2 * k + 1] << 8) >> 4);
        phrases.push_back(krv::adpcm::encode(pcm.data(), pcm.size()));
    }
    std::vector<uint8_t> rom;
    std::string error;
    if (!krv::adpcm::build_rom(phrases, 1, size, rom, error)) {
        std::fprintf(stderr, "adpcm_encoder: %s\n", error.c_str());
        return 1;
    }
    if (!plat::write_file(argv[1], rom.data(), rom.size())) {
        std::fprintf(stderr, "adpcm_encoder: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
