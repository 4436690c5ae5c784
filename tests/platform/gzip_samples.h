// gzip data for the tests of its readers: a stream as gzip writes it, and the
// files of one that a reader must refuse.
#pragma once

#include <zlib.h>

#include <string>
#include <string_view>
#include <vector>

namespace krv::test {

// text as one gzip member: header, deflate data, CRC-32 and length.
inline std::string gzip_bytes(std::string_view text) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    std::string out(deflateBound(&zs, uLong(text.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    zs.avail_in = uInt(text.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(out.size());
    const bool done = deflate(&zs, Z_FINISH) == Z_STREAM_END;
    out.resize(done ? zs.total_out : 0);
    deflateEnd(&zs);
    return out;
}

struct gzip_sample {
    const char *name;
    std::string bytes;
    const char *why; // the reason the reader gives
};

// Files made from text that are no gzip stream or one that does not end
// cleanly: every one is refused.
inline std::vector<gzip_sample> broken_gzip(std::string_view text) {
    const std::string whole = gzip_bytes(text);
    std::string bad_crc = whole;
    bad_crc[bad_crc.size() - 8] ^= 1; // the trailer is CRC-32, then the length
    return {
        {"empty", "", "empty file"},
        {"plain", std::string(text), "not gzip data"},
        {"cut_before_trailer", whole.substr(0, whole.size() - 8), "the gzip stream is cut short"},
        {"cut_in_trailer", whole.substr(0, whole.size() - 3), "the gzip stream is cut short"},
        {"cut_in_data", whole.substr(0, whole.size() / 2), "the gzip stream is cut short"},
        {"trailing_bytes", whole + "\n", "bytes after the end of the gzip stream"},
        {"trailing_zeros", whole + std::string(4, '\0'), "bytes after the end of the gzip stream"},
        {"bad_crc", bad_crc, "corrupt gzip data"},
    };
}

} // namespace krv::test
