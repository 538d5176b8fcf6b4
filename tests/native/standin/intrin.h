// The compiler intrinsics the codecs use, under MinGW's names, for the native codec builds.
#pragma once
#include <x86intrin.h>
#include <cstddef>
#include <cstdint>

// Fills count 32-bit words (a Windows long is 32 bits wide, a Linux one is not).
inline void __stosd(unsigned long* destination, unsigned long value, size_t count) {
    auto* words = reinterpret_cast<uint32_t*>(destination);
    for (size_t i = 0; i < count; ++i) words[i] = static_cast<uint32_t>(value);
}
