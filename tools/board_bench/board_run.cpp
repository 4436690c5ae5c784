// Frame runs over a descriptor, hashes and the PNG and WAV writers of the board runner.
#include "tools/board_bench/board_run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <zlib.h>

#include "board/adapter.h"

namespace krv::bench {

uint64_t hash_bytes(const void *data, size_t size, uint64_t seed) {
    const auto *p = static_cast<const uint8_t *>(data);
    uint64_t h = seed;
    for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

bool replay_audio_matches(const std::vector<int16_t> &original, size_t from, const std::vector<int16_t> &replay) {
    if (from > original.size() || original.size() - from != replay.size()) return false;
    const size_t skip = std::min(replay.size(), 2 * replay_settle_frames);
    return std::equal(replay.begin() + ptrdiff_t(skip), replay.end(), original.begin() + ptrdiff_t(from + skip));
}

void audio_digest::add(const int16_t *samples, size_t n) {
    hash = hash_bytes(samples, n * sizeof *samples, hash);
    if (count + n > tail_from) {
        const size_t skip = count >= tail_from ? 0 : size_t(tail_from - count);
        tail_hash = hash_bytes(samples + skip, (n - skip) * sizeof *samples, tail_hash);
    }
    count += n;
}

bool replay_audio_matches(const audio_digest &original, uint64_t from, const audio_digest &replay) {
    return from <= original.count && original.count - from == replay.count && original.tail_hash == replay.tail_hash;
}

bool start_game(const fe_adapter &a, const char *path, std::string &error) {
    char err[512] = {};
    if (!a.load_and_start(path, err, sizeof err)) {
        error = err;
        return false;
    }
    uint16_t words[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    for (uint32_t i = 0; i < a.dip_count; ++i) {
        const fe_dip_def &d = a.dips[i];
        words[d.bank] = uint16_t((words[d.bank] & ~d.mask) | d.default_value);
    }
    a.set_dips(words);
    a.reset();
    return true;
}

void run_frames(const fe_adapter &a, int frames, run_result &out) {
    int16_t buf[2 * 2048];
    for (int f = 0; f < frames; ++f) {
        a.set_inputs(0);
        int n = 0;
        char err[256] = {};
        if (a.run_frame(buf, &n, err, sizeof err) != 0 && out.error.empty()) out.error = err;
        out.digest.add(buf, size_t(2 * n));
        if (out.keep_audio) out.audio.insert(out.audio.end(), buf, buf + 2 * n);
        ++out.frames;
    }
}

void grab_picture(const fe_adapter &a, run_result &out) {
    out.picture.assign(size_t(a.width) * a.height, 0);
    a.video_frame_32(out.picture.data());
}

uint64_t work_ram_hash() { return g_board ? hash_bytes(g_board->work_ram, sizeof g_board->work_ram) : 0; }

namespace {

void put_be32(std::vector<uint8_t> &v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
}

void put_chunk(std::vector<uint8_t> &file, const char *type, const std::vector<uint8_t> &body) {
    put_be32(file, uint32_t(body.size()));
    const size_t start = file.size();
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), body.begin(), body.end());
    put_be32(file, uint32_t(crc32(0, file.data() + start, uInt(file.size() - start))));
}

bool write_file(const char *path, const void *data, size_t size) {
    FILE *f = std::fopen(path, "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

void put_le(std::vector<uint8_t> &v, uint32_t x, int bytes) {
    for (int i = 0; i < bytes; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

} // namespace

bool write_png(const char *path, const uint32_t *xrgb, int width, int height) {
    std::vector<uint8_t> raw;
    raw.reserve(size_t(height) * (size_t(width) * 3 + 1));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        for (int x = 0; x < width; ++x) {
            const uint32_t c = xrgb[size_t(y) * width + x];
            raw.push_back(uint8_t(c >> 16));
            raw.push_back(uint8_t(c >> 8));
            raw.push_back(uint8_t(c));
        }
    }
    uLongf packed_size = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), uLong(raw.size()), 6) != Z_OK) return false;
    packed.resize(packed_size);
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> file(signature, signature + 8);
    std::vector<uint8_t> ihdr;
    put_be32(ihdr, uint32_t(width));
    put_be32(ihdr, uint32_t(height));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    put_chunk(file, "IHDR", ihdr);
    put_chunk(file, "IDAT", packed);
    put_chunk(file, "IEND", {});
    return write_file(path, file.data(), file.size());
}

bool write_wav(const char *path, const std::vector<int16_t> &stereo, uint32_t rate) {
    const uint32_t data_bytes = uint32_t(stereo.size() * 2);
    std::vector<uint8_t> file;
    file.insert(file.end(), {'R', 'I', 'F', 'F'});
    put_le(file, 36 + data_bytes, 4);
    file.insert(file.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_le(file, 16, 4);
    put_le(file, 1, 2);
    put_le(file, 2, 2);
    put_le(file, rate, 4);
    put_le(file, rate * 4, 4);
    put_le(file, 4, 2);
    put_le(file, 16, 2);
    file.insert(file.end(), {'d', 'a', 't', 'a'});
    put_le(file, data_bytes, 4);
    for (int16_t s : stereo) put_le(file, uint16_t(s), 2);
    return write_file(path, file.data(), file.size());
}

} // namespace krv::bench
