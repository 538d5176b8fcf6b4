// giflib as the reference of the mutation runs (giflib built for Windows) and of the native codec
// fuzzers (the system's libgif): the frames of a stream, each decoded whole or not at all, and one
// frame encoded, in memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace giflibref {

using Bytes = std::vector<uint8_t>;

struct Decoded {
    bool whole = false;    // every row came out
    Bytes pixels;          // rows top to bottom
    size_t nextBlock = 0;  // in data: the first byte after the frame that is not zero
};

struct StreamFrame {
    int width = 0, height = 0;
    bool interlaced = false;
    bool whole = false;
    Bytes pixels;                // rows top to bottom
    size_t descriptorStart = 0;  // the image separator
    size_t dataStart = 0;        // the minimum code size byte
    size_t nextBlock = 0;        // the first byte after the frame's data that is not zero
};

// The frames of a GIF stream in order, up to the first that giflib does not decode whole (that
// one included), the first of more than maxPixels (left out) or the end of what it reads.
std::vector<StreamFrame> DecodeStream(const Bytes& file, int64_t maxPixels = int64_t{1} << 24);

// A file of one screen and one frame (no colour table) around data, the frame's image data from
// the minimum code size byte on followed by whatever comes after it; what giflib makes of it.
Decoded DecodeFrame(const Bytes& data, int width, int height, bool interlaced);

// A file of one screen (a table of 1 << bitsPerPixel grey entries) and one frame, as giflib writes
// it; empty when it refuses.
Bytes EncodeFile(const Bytes& pixels, int width, int height, int bitsPerPixel, bool interlaced);

// The frame's data as giflib writes it (minimum code size byte to terminator); empty when it
// refuses.
Bytes EncodeFrame(const Bytes& pixels, int width, int height, int bitsPerPixel, bool interlaced);

// The first position from at on whose byte is not zero (the block reader skips zero bytes).
inline size_t SkipZeros(const Bytes& data, size_t at) {
    while (at < data.size() && data[at] == 0) ++at;
    return at;
}

}  // namespace giflibref
