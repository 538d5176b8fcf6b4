/*
 * Checks this library's LZW frame decoder and both of its encoders against the reading rules
 * walked by lzwwalk and against giflib, returning the first disagreement as text or "" when
 * everything agrees. DecodeOurs runs TGIFSubImage::DecodePixels over a ByteStream and gathers the
 * pixels, warnings, error and where the next block starts. CheckDecode and CheckEncode feed their
 * outcomes into a Tally, and EndOnFault aborts on any non-empty result. ProcessTally keeps a
 * single tally for the whole process and prints it at exit.
 */
#include "tests/native/codeccheck.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "gifimage/encoders.h"
#include "gifimage/giferror.h"
#include "gifimage/subimage.h"
#include "tests/fuzz/giflibref.h"
#include "tests/fuzz/lzwwalk.h"
#include "tests/native/bytestream.h"

namespace codeccheck {
namespace {

constexpr uint8_t kTrailer = 0x3B;

struct OurFrame {
    Bytes pixels;
    std::vector<std::string> warnings;
    std::string error;
    size_t nextBlock = 0;
};

// A thrown GIFException only sets error; the pixels and warnings of the partly decoded frame are
// still collected, so callers can tally them.
OurFrame DecodeOurs(const Bytes& data, int width, int height, bool interlaced, int transparentIndex) {
    OurFrame ours;
    ByteStream stream(data);
    TGIFSubImage frame(width, height, interlaced, transparentIndex);
    try {
        frame.DecodePixels(stream);
    } catch (const GIFException& e) {
        ours.error = e.what();
    }
    // If decoding threw before the buffer was allocated, Pixels() is null and pixels stays empty.
    if (frame.Pixels()) ours.pixels.assign(frame.Pixels(), frame.Pixels() + frame.PixelsSize());
    ours.warnings = frame.Warnings();
    // A skip through sub-blocks longer than the data may seek past its end; reading stops there.
    ours.nextBlock = giflibref::SkipZeros(data, std::min(static_cast<size_t>(stream.Position()), data.size()));
    return ours;
}

// Returns "" only when both sizes and all pixels match. A size difference is reported before any
// pixel; otherwise the first differing index is named, e.g. a = {1, 2} and b = {1, 3} give "pixel
// 1 is 2, not 3".
std::string Describe(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size()) return std::to_string(a.size()) + " pixels against " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return "pixel " + std::to_string(i) + " is " + std::to_string(a[i]) + ", not " + std::to_string(b[i]);
    return "";
}

// A frame's data with a trailer behind it: it loads whole, warns nothing and ends at the trailer.
std::string CheckReadsBack(const char* what, const Bytes& frameData, const Bytes& pixels, int width, int height,
                           bool interlaced) {
    Bytes data = frameData;
    data.push_back(kTrailer);
    const OurFrame ours = DecodeOurs(data, width, height, interlaced, -1);
    const std::string prefix = std::string(what) + ": ";
    if (!ours.error.empty()) return prefix + "refused here: " + ours.error;
    if (!ours.warnings.empty()) return prefix + "warns here: " + ours.warnings.front();
    if (const std::string d = Describe(ours.pixels, pixels); !d.empty()) return prefix + "read here with " + d;
    // The trailer sits at index frameData.size(), so the decoder, with zero blocks skipped, must
    // end exactly there.
    if (ours.nextBlock != frameData.size()) return prefix + "read here up to " + std::to_string(ours.nextBlock);
    return "";
}

}  // namespace

void Tally::Print(const char* title) const {
    std::printf("%s:\n", title);
    for (const auto& [name, count] : counts_) std::printf("  %-100s %llu\n", name.c_str(), (unsigned long long)count);
    std::fflush(stdout);
}

Tally& ProcessTally(const char* title) {
    // Only the title of the first call is kept and printed; later titles are ignored. Inside the
    // exit handler, ProcessTally(shown) returns the tally that already exists.
    static const char* shown = title;
    static Tally* tally = [] {
        auto* t = new Tally;
        std::atexit([] { ProcessTally(shown).Print(shown); });
        return t;
    }();
    return *tally;
}

void EndOnFault(const std::string& fault) {
    if (fault.empty()) return;
    std::fprintf(stderr, "FUZZ FAULT: %s\n", fault.c_str());
    std::abort();
}

std::string CheckDecode(const Bytes& data, int width, int height, bool interlaced, int transparentIndex, Tally& tally) {
    tally.Add("frames decoded");
    const OurFrame ours = DecodeOurs(data, width, height, interlaced, transparentIndex);
    if (!ours.error.empty()) tally.Add("refused: " + ours.error);
    for (const std::string& warning : ours.warnings) tally.Add("warned: " + warning);
    // The product is taken in 64 bits so that width * height cannot overflow an int. A width of 0
    // gives a frame of 0 pixels.
    const int64_t frame = int64_t{width} * height;
    const lzwwalk::Walk walk = lzwwalk::WalkFrame(data.data(), data.size(), frame);
    // By the reading rules alone, whatever giflib makes of it.
    const size_t ruled = giflibref::SkipZeros(data, walk.end);
    // The end is compared with the rules only when the decoder did not refuse the data and the
    // walk is not circular.
    if (ours.error.empty() && !walk.circular && ours.nextBlock != ruled)
        return "the data ends at " + std::to_string(ours.nextBlock) + ", by the rules at " + std::to_string(ruled);
    // With no pixels there is nothing to compare with giflib, so only the end check above applies.
    if (frame == 0) return "";
    const giflibref::Decoded theirs = giflibref::DecodeFrame(data, width, height, interlaced);
    if (!theirs.whole) {
        tally.Add("giflib does not decode the frame whole");
        return "";
    }
    tally.Add("giflib decodes the frame whole");
    // Where the walk shows pixels that depend on a library's own rule, a difference from giflib is
    // counted, not reported.
    if (const std::string rule = lzwwalk::PixelRule(walk); !rule.empty()) {
        tally.Add("left to the library's rule: " + rule);
        return "";
    }
    // A refusal is a fault only once giflib decodes the frame whole and no library rule applies.
    if (!ours.error.empty()) return "giflib decodes what is refused here: " + ours.error;
    if (const std::string d = Describe(ours.pixels, theirs.pixels); !d.empty()) return "against giflib, " + d;
    tally.Add("the same pixels as giflib");
    if (const std::string rule = lzwwalk::EndRule(walk); !rule.empty()) {
        tally.Add("end left to the library's rule: " + rule);
        return "";
    }
    if (ours.nextBlock != theirs.nextBlock)
        return "the data ends at " + std::to_string(ours.nextBlock) + ", for giflib at " +
               std::to_string(theirs.nextBlock);
    // Warnings count as a fault only after the pixels and the end both match giflib.
    if (!ours.warnings.empty()) return "giflib decodes whole what warns here: " + ours.warnings.front();
    tally.Add("the same end as giflib");
    return "";
}

std::string CheckEncode(const Bytes& pixels, int width, int height, int bitsPerPixel, bool interlaced, Tally& tally) {
    tally.Add("frames encoded");
    // Compression 0 is the LZW encoder and 1 is the run-length one, as the names say. Each
    // encoding must read back here and by giflib.
    for (int compression : {0, 1}) {
        const char* name = compression ? "run-length" : "LZW";
        ByteStream out;
        WriteGIFPixelData(out, compression, static_cast<uint8_t>(bitsPerPixel), width, height, interlaced,
                          pixels.data(), 1 << bitsPerPixel);
        Bytes data = out.Bytes();
        if (std::string fault = CheckReadsBack(name, data, pixels, width, height, interlaced); !fault.empty())
            return fault;
        data.push_back(kTrailer);
        const giflibref::Decoded theirs = giflibref::DecodeFrame(data, width, height, interlaced);
        if (!theirs.whole) return std::string(name) + ": giflib does not decode it whole";
        if (const std::string d = Describe(theirs.pixels, pixels); !d.empty())
            return std::string(name) + ": giflib reads " + d;
        // giflib must stop at the appended trailer, which is the last byte, at data.size() - 1.
        if (theirs.nextBlock != data.size() - 1) return std::string(name) + ": giflib stops elsewhere";
        tally.Add(std::string("encoded ") + name + ", read back the same here and by giflib");
    }
    const Bytes theirs = giflibref::EncodeFrame(pixels, width, height, bitsPerPixel, interlaced);
    // When giflib's encoder gives no bytes, only the library's own two encodings have been
    // checked.
    if (theirs.empty()) return "";
    if (std::string fault = CheckReadsBack("giflib's encoding", theirs, pixels, width, height, interlaced);
        !fault.empty())
        return fault;
    tally.Add("encoded by giflib, read the same here");
    return "";
}

}  // namespace codeccheck
