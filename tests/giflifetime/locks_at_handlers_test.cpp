// No frame lock of any image is held while a handler runs: an operation on one image that runs
// another image's handlers (an import from that image) lets go of its own image's lock first, so
// that the painters of its image go on while those handlers run, and a handler that waits for
// them returns.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "gifimage/subimage.h"
#include "tests/gifpaint/paintfixtures.h"
#include "tests/support/freedmemory.h"

namespace {
constexpr int kWidth = 4;
// Tall enough for running reports of the source's rendering (every 32 rows).
constexpr int kHeight = 34;
const RECT kScreen{0, 0, kWidth, kHeight};
// How long a handler waits for the target's painter to show frames.
constexpr int kWaitMs = 1500;
constexpr int kFramesAwaited = 2;

struct ImportCase {
    const char* name;
    std::function<void(TGIFImage& target, TGIFImage& source)> import;
};
void PrintTo(const ImportCase& c, std::ostream* os) { *os << c.name; }

class GifImportFromAnotherImage : public testing::TestWithParam<ImportCase> {};

// The target plays on a threaded painter; the source's frames are not rendered, so that taking
// its picture renders frame 0 and reports progress. At each report the handler waits for the
// target's painter to show two more frames.
TEST_P(GifImportFromAnotherImage, TheTargetsPainterGoesOnWhileTheSourcesHandlersRun) {
    std::unique_ptr<TGIFImage> target =
        Animation(kWidth, kHeight, SolidFrames(kWidth, kHeight, {kRed, kGreen, kBlue}, 1, 1), LoopSetup{0, 0});
    std::unique_ptr<TGIFImage> source =
        Animation(kWidth, kHeight, SolidFrames(kWidth, kHeight, {kBlue, kRed}, 1, 1), LoopSetup{0, 0});
    for (int f = 0; f < target->Frames()->ItemCount(); ++f) target->Frames()->FrameAt(f)->RenderedBitmap();
    int shown = 0;
    target->OnFrameDone = [&](TObject*) { ++shown; };
    Surface surface(kWidth, kHeight, kYellow, SurfaceKind::ScreenCompatible);
    TGIFPainter* painter =
        target->StartPainter(nullptr, &surface.Canvas(), dfThreaded | dfAnimate | dfLoop | dfLoopEndlessly, kScreen);
    ASSERT_NE(painter, nullptr);
    painter->StartPainting();
    ASSERT_TRUE(PumpUntil([&] { return shown > 0; }));

    int reports = 0;
    int waitsAnswered = 0;
    source->OnProgress = [&](TObject*, TProgressStage, uint8_t, bool, const RECT&, const std::string&) {
        ++reports;
        const int before = shown;
        if (PumpUntil([&] { return shown >= before + kFramesAwaited; }, kWaitMs)) ++waitsAnswered;
    };
    GetParam().import(*target, *source);
    EXPECT_GT(reports, 0) << "the source ran no handler";
    EXPECT_EQ(waitsAnswered, reports) << "the target's painter showed no frame while a handler of the source ran";

    source->OnProgress = nullptr;
    target.reset();
    PumpUntil([] { return false; }, 20);
    EXPECT_EQ(FreedBlocksWritten(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Gif, GifImportFromAnotherImage,
    testing::Values(ImportCase{"AddFrameFrom",
                               [](TGIFImage& target, TGIFImage& source) { target.AddFrameFrom(&source); }},
                    ImportCase{"FrameCopyFrom",
                               [](TGIFImage& target, TGIFImage& source) {
                                   target.Frames()->FrameAt(1)->CopyFrom(source);
                               }}),
    [](const auto& info) { return std::string(info.param.name); });
}  // namespace
