// Pixels of a seeded generator that the tests and the native seed and fixture makers share: noise,
// and runs of one colour. The same seed gives the same pixels on every build.
#pragma once
#include <cstdint>
#include <random>
#include <vector>

namespace pixelpatterns {

inline std::vector<uint8_t> Noise(size_t count, int colors, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> pixels(count);
    for (auto& p : pixels) p = static_cast<uint8_t>(random() % colors);
    return pixels;
}

// Runs of random colours, a quarter of them 8 to 48 pixels long (a multiple of 8), the others 1 to 12.
inline std::vector<uint8_t> Runs(size_t count, int colors, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> pixels;
    while (pixels.size() < count) {
        const uint32_t length = random() % 4 == 0 ? 8 * (1 + random() % 6) : 1 + random() % 12;
        const auto color = static_cast<uint8_t>(random() % colors);
        for (uint32_t i = 0; i < length && pixels.size() < count; ++i) pixels.push_back(color);
    }
    return pixels;
}

// Runs of random colours whose lengths the run-length encoder writes in few codes (triangular
// numbers, multiples of 8) or plainly.
inline std::vector<uint8_t> CodedRuns(size_t count, int colors, unsigned seed) {
    static constexpr int kLengths[] = {1, 1, 2, 3, 8, 8, 16, 24, 36, 45, 55, 64, 72, 1, 5};
    std::mt19937 random(seed);
    std::vector<uint8_t> pixels;
    while (pixels.size() < count) {
        const int length = kLengths[random() % 15];
        const auto color = static_cast<uint8_t>(random() % colors);
        for (int i = 0; i < length && pixels.size() < count; ++i) pixels.push_back(color);
    }
    return pixels;
}

}  // namespace pixelpatterns
