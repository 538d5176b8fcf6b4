// Writes the seed corpora of the native fuzzers into <folder>/decode and <folder>/encode: the
// corner cases of the LZW data. Every minimum code size; strings that end at the last pixel and
// that run past it by 1 to 8 pixels; a width change at the end of a sub-block; the table at its
// 4095 limit, cleared there or kept with the clear deferred; sub-blocks of every length; frames
// of the library's encoders and of giflib's.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "gifimage/encoders.h"
#include "tests/fuzz/giflibref.h"
#include "tests/native/bytestream.h"
#include "tests/native/fuzzinput.h"
#include "tests/support/lzwcodes.h"
#include "tests/support/pixelpatterns.h"

namespace {

// Runs of one colour whose lengths grow, so that strings get long.
Bytes GrowingRuns(size_t count, int colors) {
    Bytes pixels(count);
    size_t i = 0;
    for (int run = 1; i < count; ++run)
        for (int k = 0; k < run && i < count; ++k) pixels[i++] = static_cast<uint8_t>(run % colors);
    return pixels;
}

// Codes of pixels by the tests' reference encoder, packed at a decoder's widths; the byte offsets
// where the width changes go to widthChanges when given.
Bytes Encoded(const Bytes& pixels, int minCodeSize, bool clearWhenFull, std::vector<size_t>* widthChanges = nullptr) {
    const auto codes = WithDecoderWidths(EncodeCodes(pixels, minCodeSize, {true, clearWhenFull, true}), minCodeSize);
    size_t bits = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        if (widthChanges && i > 0 && codes[i].second != codes[i - 1].second) widthChanges->push_back(bits / 8);
        bits += codes[i].second;
    }
    return PackCodes(codes);
}

// The minimum code size byte, the bytes in sub-blocks of the given sizes (the last repeated), the terminator.
Bytes InBlocks(int minCodeSize, const Bytes& packed, std::vector<size_t> sizes) {
    Bytes out{static_cast<uint8_t>(minCodeSize)};
    size_t i = 0, n = 0;
    while (i < packed.size()) {
        const size_t take = std::min<size_t>(std::min<size_t>(sizes[std::min(n++, sizes.size() - 1)], 255),
                                             packed.size() - i);
        out.push_back(static_cast<uint8_t>(take));
        out.insert(out.end(), packed.begin() + i, packed.begin() + i + take);
        i += take;
    }
    out.push_back(0);
    return out;
}

// Sub-blocks that end where the code width changes (and where it changes next, and so on).
std::vector<size_t> BlocksEndingAt(const std::vector<size_t>& changes) {
    std::vector<size_t> sizes;
    size_t done = 0;
    for (size_t at : changes) {
        while (at - done > 255) {
            sizes.push_back(255);
            done += 255;
        }
        if (at > done) sizes.push_back(at - done);
        done = at;
    }
    sizes.push_back(255);
    return sizes;
}

Bytes OurData(int compression, const Bytes& pixels, int width, int height, int bits, bool interlaced) {
    ByteStream out;
    WriteGIFPixelData(out, compression, static_cast<uint8_t>(bits), width, height, interlaced, pixels.data(),
                      1 << bits);
    return out.Bytes();
}

class Corpus {
public:
    explicit Corpus(std::string folder) : folder_(std::move(folder)) { mkdir(folder_.c_str(), 0755); }
    void Add(const Bytes& shape, const Bytes& rest) {
        Bytes all = shape;
        all.insert(all.end(), rest.begin(), rest.end());
        const std::string name = folder_ + "/seed-" + std::to_string(count_++);
        if (FILE* f = std::fopen(name.c_str(), "wb")) {
            std::fwrite(all.data(), 1, all.size(), f);
            std::fclose(f);
        }
    }
    int Count() const { return count_; }

private:
    std::string folder_;
    int count_ = 0;
};

void AddDecodeSeeds(Corpus& decode) {
    auto add = [&](int width, int height, bool interlaced, Bytes data) {
        data.push_back(0x3B);
        decode.Add(fuzzinput::WriteShape(width, height, interlaced), data);
    };
    // Every minimum code size, by each encoder.
    for (int bits = 0; bits <= 12; ++bits) {
        const int colors = 1 << std::min(bits, 8);
        const Bytes pixels = pixelpatterns::Noise(40 * 30, colors, bits);
        add(40, 30, bits % 2, InBlocks(bits, Encoded(pixels, std::min(bits, 8), true), {255}));
        if (bits >= 1 && bits <= 8) {
            add(40, 30, false, OurData(0, pixels, 40, 30, bits, false));
            add(40, 30, true, OurData(1, pixels, 40, 30, bits, true));
            add(40, 30, false, giflibref::EncodeFrame(pixels, 40, 30, bits, false));
        }
    }
    // The last string ends at the last pixel, or runs past it by 1 to 8.
    for (int colors : {1, 2, 4})
        for (int count : {20, 64, 300, 1000}) {
            const Bytes pixels = GrowingRuns(count, colors);
            const Bytes data = InBlocks(2, Encoded(pixels, 2, true), {255});
            for (int past = 0; past <= 8; ++past) add(count - past, 1, false, data);
        }
    // A width change at the end of a sub-block, for narrow and wide codes.
    for (int bits : {1, 2, 5, 8}) {
        const Bytes pixels = pixelpatterns::Noise(9000, 1 << bits, 100 + bits);
        std::vector<size_t> changes;
        const Bytes packed = Encoded(pixels, bits, true, &changes);
        add(90, 100, false, InBlocks(bits, packed, BlocksEndingAt(changes)));
    }
    // The 4095 limit: the table cleared once full, or kept full with the clear deferred.
    for (bool clearWhenFull : {true, false})
        for (int bits : {2, 8}) {
            const Bytes pixels = pixelpatterns::Noise(200 * 100, 1 << bits, 7);
            add(200, 100, false, InBlocks(bits, Encoded(pixels, bits, clearWhenFull), {255}));
        }
    // Sub-blocks of every length.
    {
        const Bytes pixels = pixelpatterns::Noise(60 * 40, 16, 3);
        const Bytes packed = Encoded(pixels, 4, true);
        for (size_t length = 1; length <= 255; ++length) add(60, 40, false, InBlocks(4, packed, {length}));
    }
    // An end code after a chunk of strings cut short that fills the frame, a data sub-block behind it.
    add(115, 1, false,
        {0x02, 0x0A, 0x9C, 0x8F, 0xA9, 0xCB, 0xED, 0x0F, 0xA3, 0x91, 0xAC, 0x00, 0x02, 0x21, 0xF9, 0x00});
    add(5000, 1, false, OurData(0, pixelpatterns::Noise(5000, 2, 237441), 5000, 1, 6, false));
    add(64, 64, false, giflibref::EncodeFrame(pixelpatterns::Runs(64 * 64, 7, 98), 64, 64, 5, false));
    add(28, 596, true, OurData(1, pixelpatterns::CodedRuns(28 * 596, 2, 133038), 28, 596, 5, true));
}

void AddEncodeSeeds(Corpus& encode) {
    for (int bits = 1; bits <= 8; ++bits) {
        encode.Add(fuzzinput::WriteShape(40, 30, bits % 2, bits), pixelpatterns::Noise(40 * 30, 1 << bits, bits));
        encode.Add(fuzzinput::WriteShape(100, 20, false, bits), GrowingRuns(2000, 1 << bits));
    }
    encode.Add(fuzzinput::WriteShape(1000, 5, false, 6), pixelpatterns::Noise(5000, 2, 237441));
    encode.Add(fuzzinput::WriteShape(28, 256, true, 2), pixelpatterns::Noise(28 * 256, 4, 1));
    encode.Add(fuzzinput::WriteShape(200, 100, false, 8), pixelpatterns::Noise(20000, 256, 5));
    encode.Add(fuzzinput::WriteShape(64, 64, false, 1), {0});
    encode.Add(fuzzinput::WriteShape(64, 64, false, 5), pixelpatterns::Runs(64 * 64, 7, 98));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_seeds <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    mkdir(folder.c_str(), 0755);
    Corpus decode(folder + "/decode"), encode(folder + "/encode");
    AddDecodeSeeds(decode);
    AddEncodeSeeds(encode);
    std::printf("seeds: %d for decoding, %d for encoding\n", decode.Count(), encode.Count());
    return 0;
}
