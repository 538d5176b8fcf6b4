// LZW codes for the tests, without Windows (the native codec fuzzers build them too): a
// reference encoder, the widths a decoder reads codes at, codes packed into bytes, interlaced rows.
#pragma once
#include <cstddef>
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

// Codes read from a frame's data sub-blocks by the decoding rules, written from them alone: each
// sub-block is read whole behind the last two bytes of the one before; a sub-block too short to
// finish a code is followed by the next one; once the terminator is read, a code is finished from the bits left in the
// buffer, and when none are left there is none.
class RuleCodeReader {
public:
    enum Event { kPrematureEnd, kUnderrun };

    RuleCodeReader(const uint8_t* data, size_t size, size_t position) : data_(data), size_(size), pos_(position) {}

    bool ReadByte(int& value) {
        if (pos_ >= size_) return false;
        value = data_[pos_++];
        return true;
    }
    // The next code of the given width; -1 when no more bits can be had.
    int ReadCode(int width);
    // Skips the rest of the sub-blocks through the terminator, unless it was read (as a seek
    // would: past the end of the data when a sub-block is longer).
    void SkipToTerminator();
    size_t Position() const { return pos_; }
    // What a decoder warns of, in order: a sub-block longer than the data, a code asked for with
    // no bits left after the terminator.
    const std::vector<Event>& Events() const { return events_; }
    // A code was finished from the bits left when the terminator came.
    bool UsedLeftoverBits() const { return usedLeftover_; }

private:
    bool Refill();

    const uint8_t* data_;
    size_t size_, pos_;
    uint8_t buffer_[260] = {};
    int bitPos_ = 0, lastBit_ = 0, lastByteCount_ = 2;
    bool done_ = false, zeroBlock_ = false, usedLeftover_ = false;
    std::vector<Event> events_;
};
