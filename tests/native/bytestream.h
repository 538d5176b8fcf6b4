// A stream over a byte vector for the native codec builds: reads from it, appends to it.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "classlib/streams.h"

class ByteStream : public TStream {
public:
    ByteStream() = default;
    explicit ByteStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    int32_t Read(void* buffer, int32_t count) override {
        // Clamps the bytes left to the range 0 to count, so a position at or past the end reads 0
        // bytes. For example, with size 10, position 8 and count 5, n is 2, and the position moves
        // to 10.
        const int64_t n = std::clamp<int64_t>(static_cast<int64_t>(bytes_.size()) - position_, 0, count);
        if (n > 0) std::memcpy(buffer, bytes_.data() + position_, static_cast<size_t>(n));
        position_ += n;
        return static_cast<int32_t>(n);
    }
    int32_t Write(const void* buffer, int32_t count) override {
        const auto* p = static_cast<const uint8_t*>(buffer);
        // Writing after a Seek past the end first grows the vector up to the position with zero
        // bytes, so the gap later reads back as zeros.
        if (position_ > static_cast<int64_t>(bytes_.size())) bytes_.resize(static_cast<size_t>(position_));
        const size_t at = static_cast<size_t>(position_);
        if (bytes_.size() < at + count) bytes_.resize(at + count);
        std::memcpy(bytes_.data() + at, p, static_cast<size_t>(count));
        position_ += count;
        return count;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? position_ : Size();
        // A target before the start becomes 0. A target past the end is kept, and Read or Write
        // handles it.
        position_ = std::max<int64_t>(base + offset, 0);
        return position_;
    }
    int64_t Size() override { return static_cast<int64_t>(bytes_.size()); }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    int64_t position_ = 0;
};
