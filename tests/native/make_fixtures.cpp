// Writes the giflib-encoded fixture of tests/gifimage/fixtures (run once by hand, its output
// committed): a 64 x 64 frame of runs at 5 bits, whose end code the decoder once read twice.
//   make_fixtures <folder>  ->  giflib-runs-64x64.gif and the indexes giflib was given,
//   giflib-runs-64x64.indexes
#include <cstdio>
#include <string>

#include "tests/fuzz/giflibref.h"
#include "tests/support/pixelpatterns.h"

namespace {

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_fixtures <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::vector<uint8_t> pixels = pixelpatterns::Runs(64 * 64, 7, 98);
    const std::vector<uint8_t> file = giflibref::EncodeFile(pixels, 64, 64, 5, false);
    if (file.empty() || !WriteFile(folder + "/giflib-runs-64x64.gif", file) ||
        !WriteFile(folder + "/giflib-runs-64x64.indexes", pixels)) {
        std::fprintf(stderr, "make_fixtures: could not write %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
