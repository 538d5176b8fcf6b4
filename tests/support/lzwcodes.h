// LZW codes for the tests, without Windows (the native codec fuzzers build them too): a
// reference encoder, the widths a decoder reads codes at, codes packed into bytes, interlaced rows.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Codes packed least significant bit first, each with its own width.
Bytes PackCodes(const std::vector<std::pair<int, int>>& codesAndWidths);
// The code widths a decoder uses for a sequence of codes (clear codes reset them).
std::vector<std::pair<int, int>> WithDecoderWidths(const std::vector<int>& codes, int minCodeSize);

struct EncodeOptions {
    bool leadingClear = true;
    // Emit a clear code when the table is full; otherwise keep coding with a full table.
    bool clearWhenFull = true;
    bool endCode = true;
};
// LZW codes of pixels as a decoder expects them (without packing).
std::vector<int> EncodeCodes(const Bytes& pixels, int minCodeSize, const EncodeOptions& options = {});
Bytes EncodeLZW(const Bytes& pixels, int minCodeSize, const EncodeOptions& options = {});

// Rows in GIF interlace order.
Bytes Interlace(const Bytes& pixels, int width, int height);
