// Values taken from the front of a fuzz input; zeros once it is used up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace veldan {

struct FuzzReader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    bool more() const { return at < size; }
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    std::uint32_t u32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | byte();
        return v;
    }
    // Any double, NaN and infinities included.
    double raw() {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = bits << 8 | byte();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    // 0 up to, but not including, 1.
    double unit() { return u32() / 4294967296.0; }
    // 0 to 1, both ends reachable.
    double unitClosed() { return u32() / 4294967295.0; }
};

}  // namespace veldan
