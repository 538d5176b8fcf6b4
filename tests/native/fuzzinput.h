// How the native fuzzers read their input: a 4-byte frame shape, then the rest.
//   bytes 0-1: bits 0-12 width - 1, bits 13-14 bits 8-9 of height - 1, bit 15 set: an empty frame
//   of width 0; byte 2: bits 0-7 of height - 1; byte 3: bit 0 interlaced, bit 1 transparent,
//   bits 4-6 bits per pixel - 1 (the encoder's)
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzinput {

constexpr size_t kShapeSize = 4;

struct Shape {
    int width = 0, height = 0;
    bool interlaced = false, transparent = false;
    int bitsPerPixel = 1;
};

inline Shape ReadShape(const uint8_t* data) {
    Shape s;
    const int word = data[0] | (data[1] << 8);
    s.width = (word & 0x8000) ? 0 : 1 + (word & 0x1FFF);
    s.height = 1 + (data[2] | ((word >> 13) & 3) << 8);
    s.interlaced = data[3] & 1;
    s.transparent = data[3] & 2;
    s.bitsPerPixel = 1 + ((data[3] >> 4) & 7);
    return s;
}

inline std::vector<uint8_t> WriteShape(int width, int height, bool interlaced, int bitsPerPixel = 1,
                                       bool transparent = false) {
    const int word = (width == 0 ? 0x8000 : width - 1) | ((height - 1) >> 8) << 13;
    return {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(height - 1),
            static_cast<uint8_t>((interlaced ? 1 : 0) | (transparent ? 2 : 0) | ((bitsPerPixel - 1) << 4))};
}

}  // namespace fuzzinput
