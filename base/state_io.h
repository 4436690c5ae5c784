// Byte-level save-state writer and bounded reader shared by every device.
// Fields are appended in a fixed order at their native little-endian width;
// a read past the end yields zero and sets `error`, which the caller checks once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace krv {

struct state_writer {
    std::vector<uint8_t> data;

    void bytes(const void *src, size_t n) {
        if (n == 0) return;
        const auto *p = static_cast<const uint8_t *>(src);
        data.insert(data.end(), p, p + n);
    }
    template <typename T> void put(T v) {
        static_assert(std::is_trivially_copyable_v<T>);
        bytes(&v, sizeof v);
    }
    void u8(uint8_t v) { put(v); }
    void u16(uint16_t v) { put(v); }
    void u32(uint32_t v) { put(v); }
    void u64(uint64_t v) { put(v); }
    void i32(int32_t v) { put(v); }
    void i64(int64_t v) { put(v); }
    void f32(float v) { put(v); }
    size_t size() const { return data.size(); }
};

struct state_reader {
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t position = 0;
    bool error = false;

    state_reader() = default;
    state_reader(const void *d, size_t n) : data(static_cast<const uint8_t *>(d)), size(n) {}

    size_t remaining() const { return position <= size ? size - position : 0; }

    // Copies n bytes, or zero-fills and flags an error when fewer remain.
    bool bytes(void *dst, size_t n) {
        if (n == 0) return !error;
        if (error || n > remaining()) {
            std::memset(dst, 0, n);
            error = true;
            position = size;
            return false;
        }
        std::memcpy(dst, data + position, n);
        position += n;
        return true;
    }
    template <typename T> T get() {
        static_assert(std::is_trivially_copyable_v<T>);
        T v;
        bytes(&v, sizeof v);
        return v;
    }
    template <typename T> void get(T &v) { v = get<T>(); }
    uint8_t u8() { return get<uint8_t>(); }
    uint16_t u16() { return get<uint16_t>(); }
    uint32_t u32() { return get<uint32_t>(); }
    uint64_t u64() { return get<uint64_t>(); }
    int32_t i32() { return get<int32_t>(); }
    int64_t i64() { return get<int64_t>(); }
    float f32() { return get<float>(); }
    // Marks the input as bad (a value out of range); reads after it yield zero.
    void fail() { error = true; }
};

} // namespace krv
