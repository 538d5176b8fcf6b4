/*
 * Builds LZW test data in three steps: EncodeCodes yields the codes, WithDecoderWidths pairs each
 * with the width a decoder reads it at, and PackCodes packs them least significant bit first.
 * RuleCodeReader goes the other way, pulling codes out of length-prefixed sub-blocks through a
 * buffer that keeps the previous sub-block's last two bytes ahead of the new one, with positions
 * counted in bits.
 */
#include "tests/support/lzwcodes.h"

#include <algorithm>
#include <map>

Bytes PackCodes(const std::vector<std::pair<int, int>>& codesAndWidths) {
    Bytes out;
    uint32_t bucket = 0;
    int bits = 0;
    // Codes (4,3),(1,3) put 4 in bits 0–2 and 1 in bits 3–5, so the final partial byte is 0x0C.
    for (auto [code, width] : codesAndWidths) {
        bucket |= static_cast<uint32_t>(code) << bits;
        bits += width;
        while (bits >= 8) {
            out.push_back(static_cast<uint8_t>(bucket));
            bucket >>= 8;
            bits -= 8;
        }
    }
    if (bits > 0) out.push_back(static_cast<uint8_t>(bucket));
    return out;
}

std::vector<std::pair<int, int>> WithDecoderWidths(const std::vector<int>& codes, int minCodeSize) {
    const int clear = 1 << minCodeSize;
    // For minCodeSize 2: clear is 4, end is 5, the first free entry is 6, and codes are 3 bits
    // wide until next reaches 8.
    int width = minCodeSize + 1, limit = 2 * clear, next = clear + 2;
    bool first = true;
    std::vector<std::pair<int, int>> out;
    for (int code : codes) {
        out.push_back({code, width});
        if (code == clear) {
            width = minCodeSize + 1;
            limit = 2 * clear;
            next = clear + 2;
            first = true;
            continue;
        }
        if (code == clear + 1) continue;
        // The first code after a clear adds no table entry, so it leaves the width alone.
        if (first) {
            first = false;
            continue;
        }
        if (next < 4096) {
            ++next;
            // The width grows as next reaches limit, up to 12 bits. The width pushed above has
            // already been taken, so the new one applies from the following code.
            if (next >= limit && limit < 4096) {
                limit *= 2;
                ++width;
            }
        }
    }
    return out;
}

std::vector<int> EncodeCodes(const Bytes& pixels, int minCodeSize, const EncodeOptions& options) {
    const int clear = 1 << minCodeSize;
    std::vector<int> codes;
    if (options.leadingClear) codes.push_back(clear);
    std::map<std::pair<int, int>, int> table;
    int next = clear + 2;
    int prefix = -1;
    for (uint8_t p : pixels) {
        if (prefix < 0) {
            prefix = p;
            continue;
        }
        auto it = table.find({prefix, p});
        if (it != table.end()) {
            prefix = it->second;
            continue;
        }
        codes.push_back(prefix);
        // At 4096 entries, either a clear starts a new table or the encoder keeps coding with the
        // full table without adding entries.
        if (next < 4096) {
            table[{prefix, p}] = next++;
        } else if (options.clearWhenFull) {
            codes.push_back(clear);
            table.clear();
            next = clear + 2;
        }
        prefix = p;
    }
    if (prefix >= 0) codes.push_back(prefix);
    if (options.endCode) codes.push_back(clear + 1);
    return codes;
}

Bytes EncodeLZW(const Bytes& pixels, int minCodeSize, const EncodeOptions& options) {
    return PackCodes(WithDecoderWidths(EncodeCodes(pixels, minCodeSize, options), minCodeSize));
}

Bytes Interlace(const Bytes& pixels, int width, int height) {
    Bytes out;
    const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = starts[pass]; y < height; y += steps[pass])
            out.insert(out.end(), pixels.begin() + y * width, pixels.begin() + (y + 1) * width);
    return out;
}

int RuleCodeReader::ReadCode(int width) {
    // A code ending exactly at the last buffered bit still refills first. Once the terminator is
    // read, such a code yields -1, and an underrun is logged only when no bits are left.
    if (bitPos_ + width >= lastBit_) {
        if (done_) {
            if (bitPos_ >= lastBit_) events_.push_back(kUnderrun);
            return -1;
        }
        do {
            if (!Refill()) return -1;
        } while (!done_ && bitPos_ + width > lastBit_);
        if (bitPos_ + width > lastBit_) usedLeftover_ = true;
    }
    const int start = bitPos_ / 8;
    const uint32_t raw = buffer_[start] | (buffer_[start + 1] << 8) | (buffer_[start + 2] << 16);
    const int code = static_cast<int>((raw >> (bitPos_ % 8)) & ((1u << width) - 1));
    bitPos_ += width;
    return code;
}

void RuleCodeReader::SkipToTerminator() {
    int length = 0;
    if (!zeroBlock_)
        while (ReadByte(length) && length != 0) pos_ += length;
}

bool RuleCodeReader::Refill() {
    // Keeps the previous sub-block's last two bytes ahead of the new data.
    buffer_[0] = buffer_[lastByteCount_ - 2];
    buffer_[1] = buffer_[lastByteCount_ - 1];
    int length = 0;
    if (!ReadByte(length)) return false;
    if (length == 0) {
        zeroBlock_ = done_ = true;
    } else {
        if (static_cast<size_t>(length) > size_ - pos_) {
            events_.push_back(kPrematureEnd);
            length = static_cast<int>(size_ - pos_);
        }
        std::copy(data_ + pos_, data_ + pos_ + length, buffer_ + 2);
        pos_ += length;
    }
    lastByteCount_ = length + 2;
    // Rebases onto the new buffer: after a 3-byte sub-block lastBit_ is 40, so bitPos_ 38 becomes
    // 14, two bits before the new data at bit 16.
    bitPos_ = bitPos_ - lastBit_ + 16;
    lastBit_ = (length + 2) * 8;
    return true;
}
