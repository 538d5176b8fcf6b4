// libFuzzer target: one frame encoded by both encoders under the sanitizers and read back here
// and by giflib, and giflib's encoding of it read here (tests/native/codeccheck.h). Input: a
// frame shape, then pixels, repeated over the frame and cut to its bits per pixel.
#include "tests/native/codeccheck.h"
#include "tests/native/fuzzinput.h"

namespace {
constexpr size_t kMaxPixels = size_t{1} << 18;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < fuzzinput::kShapeSize) return 0;
    const fuzzinput::Shape shape = fuzzinput::ReadShape(input);
    if (shape.width == 0) return 0;
    const size_t count = static_cast<size_t>(shape.width) * shape.height;
    // Larger frames add little but time: three encodings and three decodings each.
    if (count > kMaxPixels) return 0;
    const size_t given = size - fuzzinput::kShapeSize;
    const uint8_t mask = static_cast<uint8_t>((1 << shape.bitsPerPixel) - 1);
    codeccheck::Bytes pixels(count, 0);
    for (size_t i = 0; given > 0 && i < count; ++i) pixels[i] = input[fuzzinput::kShapeSize + i % given] & mask;
    const std::string fault = codeccheck::CheckEncode(pixels, shape.width, shape.height, shape.bitsPerPixel,
                                                      shape.interlaced, codeccheck::ProcessTally("native encoding"));
    codeccheck::EndOnFault(fault);
    return 0;
}
