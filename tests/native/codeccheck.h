// The checks of the native codec fuzzers: one frame decoded here against the reading rules
// (tests/fuzz/lzwwalk.h) and against giflib, one frame encoded here and read back by both.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace codeccheck {

using Bytes = std::vector<uint8_t>;

// Counts of outcomes, printed when the process ends.
class Tally {
public:
    void Add(const std::string& name) { ++counts_[name]; }
    void Print(const char* title) const;

private:
    std::map<std::string, uint64_t> counts_;
};

// The tally of the process, printed under title when it ends.
Tally& ProcessTally(const char* title);
// A fault ends the fuzzer's run with a report (libFuzzer keeps the input).
void EndOnFault(const std::string& fault);

// data: the frame's image data from the minimum code size byte on, and what follows it.
// Returns "" or what is wrong.
std::string CheckDecode(const Bytes& data, int width, int height, bool interlaced, int transparentIndex, Tally& tally);

// pixels: width * height indexes below 1 << bitsPerPixel. Returns "" or what is wrong.
std::string CheckEncode(const Bytes& pixels, int width, int height, int bitsPerPixel, bool interlaced, Tally& tally);

}  // namespace codeccheck
