// The maker of this folder's blobs. Built against the engine of an older commit (its
// opm/ sources compiled beside this file) and run there as
//   older_blob_capture FORM COMMIT > FILE
// it plays the song of driver.h, saves the chip's blob at each of its moments, and notes
// how that build plays each one on once restored: the digest of its frames and each change
// of the flags and the interrupt line.
#include "tests/opm/older_blobs/driver.h"

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    using namespace older_blobs;
    std::printf("# %s blobs of commit %s: per moment, its sample after the song's end, the blob, the digest of\n"
                "# the frames that build made from it and each change (sample << 8 | irq << 2 | flags)\n",
                argv[1], argv[2]);
    host h;
    song(h);
    const size_t count = sizeof moments / sizeof moments[0];
    for (uint64_t k = 0, next = 0; next < count; ++k) {
        h.drive();
        song_writes(h, k);
        const bool wrote = h.wrote || k == 400 || k == 410 || k == 600 || k == 610;
        if (moments[next].from <= k && (!moments[next].after_writes || wrote)) {
            std::vector<uint8_t> blob;
            h.chip.save(blob);
            host replay;
            if (!replay.chip.restore(blob)) return 1;
            const continued c = play_on(replay);
            std::printf("moment %llu\nblob ", (unsigned long long)k);
            for (uint8_t b : blob) std::printf("%02x", b);
            std::printf("\nframes %016llx\nchanges", (unsigned long long)c.frames);
            for (uint64_t x : c.changes) std::printf(" %llx", (unsigned long long)x);
            std::printf("\n");
            ++next;
        }
        h.sample();
    }
    return 0;
}
