// libFuzzer target: one frame's image data decoded under the sanitizers, checked against the
// reading rules and giflib (tests/native/codeccheck.h). Input: a frame shape, then the data.
#include "tests/native/codeccheck.h"
#include "tests/native/fuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < fuzzinput::kShapeSize) return 0;
    const fuzzinput::Shape shape = fuzzinput::ReadShape(input);
    const codeccheck::Bytes data(input + fuzzinput::kShapeSize, input + size);
    const std::string fault = codeccheck::CheckDecode(data, shape.width, shape.height, shape.interlaced,
                                                      shape.transparent ? 1 : -1,
                                                      codeccheck::ProcessTally("native LZW decoding"));
    codeccheck::EndOnFault(fault);
    return 0;
}
