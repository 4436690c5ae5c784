// A flat 16 MiB memory on the 68000's bus callbacks, with an optional log of
// every bus cycle; used by the tests, the conformance runner and the benchmark.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cpu/m68000/m68000.h"

namespace krv {

struct m68k_bus_event {
    uint8_t write;       // 1 for a write
    uint8_t cpu_space;   // 1 when the read carried the CPU-space tag
    uint16_t mask;       // lane mask
    uint32_t address;    // as passed to the callback (bit 0 clear, no tag)
    uint16_t data;       // word read or written
    uint16_t kind;       // access_kind at the call
    int32_t cycles_left; // budget left when the call was made
    uint16_t sr;         // status register at the call (its S bit is in the function code)
    bool operator==(const m68k_bus_event &) const = default;
};

// 68000 words in host order (so the CPU can read them as published pages),
// indexed by byte address as the 68000 sees them: the even byte is the high half.
struct m68k_word_memory {
    static constexpr size_t high_byte = std::endian::native == std::endian::little ? 1 : 0;
    std::vector<uint16_t> words = std::vector<uint16_t>(1u << 23, 0);
    uint8_t &operator[](size_t a) { return reinterpret_cast<uint8_t *>(words.data())[a ^ high_byte]; }
    uint8_t operator[](size_t a) const { return reinterpret_cast<const uint8_t *>(words.data())[a ^ high_byte]; }
};

struct m68k_flat_bus {
    m68k_word_memory mem;
    std::vector<m68k_bus_event> log;
    bool logging = false;
    m68000_device *cpu = nullptr;
    uint16_t ack_vector_base = 24; // the CPU-space answer is this + level
    void (*on_access)(m68k_flat_bus &) = nullptr;

    uint16_t word(uint32_t a) const { return mem.words[(a & 0xFFFFFF) >> 1]; }
    void set_word(uint32_t a, uint16_t v) { mem.words[(a & 0xFFFFFF) >> 1] = v; }
    void set_long(uint32_t a, uint32_t v) {
        set_word(a, uint16_t(v >> 16));
        set_word(a + 2, uint16_t(v));
    }

    void note(uint8_t write, uint8_t cpu_space, uint16_t mask, uint32_t a, uint16_t v) {
        log.push_back({write, cpu_space, mask, a, v, cpu ? cpu->access_kind : uint16_t(0), cpu ? cpu->cycles_left : 0,
                       cpu ? cpu->sr : uint16_t(0)});
    }
    static uint16_t read_cb(void *user, uint32_t address, uint16_t mask, const bus_callbacks *) {
        auto &b = *static_cast<m68k_flat_bus *>(user);
        const bool cpu_space = (address >> 24) & 1;
        const uint32_t a = address & 0xFFFFFE;
        const uint16_t v = cpu_space ? uint16_t(b.ack_vector_base + ((a >> 1) & 7)) : b.word(a);
        if (b.logging) b.note(0, uint8_t(cpu_space), mask, a, v);
        if (b.on_access) b.on_access(b);
        return v;
    }
    static void write_cb(void *user, uint32_t address, uint16_t data, uint16_t mask) {
        auto &b = *static_cast<m68k_flat_bus *>(user);
        const uint32_t a = address & 0xFFFFFE;
        uint16_t &w = b.mem.words[a >> 1];
        w = uint16_t((w & ~mask) | (data & mask));
        if (b.logging) b.note(1, 0, mask, a, data);
        if (b.on_access) b.on_access(b);
    }

    // Wires the CPU to this memory and initialises it. Reads go through the
    // callback (and so the log) until publish_pages.
    void attach(m68000_device &c) {
        cpu = &c;
        c.default_bus.read = read_cb;
        c.default_bus.write = write_cb;
        c.default_bus.user = this;
        c.init();
    }
    // Lets the attached CPU read the whole memory as host pages; refused
    // (false) while reads are logged or observed, which need the callback.
    bool publish_pages() {
        if (!cpu || logging || on_access) return false;
        for (uint32_t p = 0; p < bus_page_count; ++p) cpu->set_read_page(p, mem.words.data() + size_t(p) * 0x8000);
        return true;
    }
};

} // namespace krv
