// What an operation holds across its handlers while the frame stays: the cached objects of a
// frame it imports into, which a handler's drawing of another frame could give back, the colour
// table it renders from, which a handler could grow into new storage, and the image's cached
// bitmap that the image's own painter draws on, which a handler could release; and the size of
// the frame a render reads rows of, which a handler could change; and the cached bitmap that a
// handler of its making drew on with the image's own painter; and the extension whose warning's
// handler takes it from its frame; the overlap of two frames a merge goes over, which a handler
// could move; and the bitmap of a frame in import, which a handler could draw half filled.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gifimage/colormap.h"
#include "gifimage/extensions.h"
#include "gifimage/subimage.h"
#include "tests/gifpaint/paintfixtures.h"
#include "tests/support/freedmemory.h"

namespace {
constexpr int kWidth = 4;
// Two running reports of the import (every 32 rows).
constexpr int kHeight = 34;

// Drawing a frame of an image of more than 64 frames gives back the cached objects of the
// frames far before it; a frame in work is not among them.
TEST(GifFramesInWork, AnImportKeepsItsBitmapWhileAHandlerDrawsAFrameFarAfterIt) {
    std::vector<uint8_t> colors;
    for (int i = 0; i < 70; ++i) colors.push_back(static_cast<uint8_t>(i % 3));
    std::unique_ptr<TGIFImage> image = Animation(kWidth, kHeight, SolidFrames(kWidth, kHeight, colors));
    for (int f = 0; f < image->Frames()->ItemCount(); ++f) image->Frames()->FrameAt(f)->RenderedBitmap();

    // An 8-bit source of four colours in stripes, taken over as it is.
    std::unique_ptr<TGIFImage> other = Animation(kWidth, kHeight, SolidFrames(kWidth, kHeight, {kBlue}));
    TGIFSubImage& otherFrame = *other->Frames()->FrameAt(0);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) otherFrame.SetPixelAt(x, y, static_cast<uint8_t>((x + y) % 4));
    otherFrame.ReleaseBitmap();
    TBitmap source;
    otherFrame.CopyTo(source);
    ASSERT_EQ(source.PixelFormat(), pf8bit);

    Surface surface(kWidth, kHeight, kYellow);
    int draws = 0;
    image->OnProgress = [&](TObject*, TProgressStage, uint8_t, bool, const RECT&, const std::string&) {
        ++draws;
        image->Frames()->FrameAt(0)->DrawFrame(surface.Canvas(), RECT{0, 0, kWidth, kHeight}, false, false);
    };
    TGIFSubImage& frame = *image->Frames()->FrameAt(1);
    frame.CopyFrom(source);
    EXPECT_GE(draws, 3);

    ASSERT_EQ(frame.Width(), kWidth);
    ASSERT_EQ(frame.Height(), kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t index = frame.PixelAt(x, y);
            ASSERT_LT(index, frame.LocalColorMap()->Count()) << x << "," << y;
            EXPECT_EQ(frame.LocalColorMap()->ColorAt(index), ColorOfIndex(static_cast<uint8_t>((x + y) % 4)))
                << x << "," << y;
        }
    EXPECT_EQ(FreedBlocksWritten(), 0u);
}

// Colours of each row of a bitmap as GDI reads them.
std::vector<COLORREF> PixelsOf(TBitmap& bitmap) {
    std::vector<COLORREF> pixels;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) pixels.push_back(GetPixel(bitmap.Canvas().Handle(), x, y));
    return pixels;
}

// A dithered render reads the frame's colours after each report: a handler that appends colours
// to the global table moves its entries to new storage and changes none that the frame uses.
TEST(GifRenderReadsTheTableAfterItsReports, AGlobalTableGrownByAHandler) {
    std::vector<FrameSetup> frames = SolidFrames(kWidth, kHeight, {kRed});
    frames[0].pixels.resize(kWidth * kHeight);
    for (size_t i = 0; i < frames[0].pixels.size(); ++i) frames[0].pixels[i] = static_cast<uint8_t>(i % 4);
    std::unique_ptr<TGIFImage> image = Animation(kWidth, kHeight, frames);
    image->SetDrawFlags(static_cast<uint16_t>((image->DrawFlags() | dfDither) & ~dfDitherPaletteOnly));
    TGIFSubImage& frame = *image->Frames()->FrameAt(0);
    TBitmap expected;
    frame.CopyTo(expected);

    frame.ReleaseBitmap();
    bool grown = false;
    image->OnProgress = [&](TObject*, TProgressStage stage, uint8_t, bool, const RECT&, const std::string&) {
        if (stage != psRunning || grown) return;
        grown = true;
        for (int i = 0; i < 100; ++i) image->GlobalColors()->AppendColor(RGB(i, 255 - i, 7));
    };
    TBitmap rendered;
    frame.CopyTo(rendered);
    ASSERT_TRUE(grown);
    EXPECT_EQ(PixelsOf(rendered), PixelsOf(expected));
    EXPECT_EQ(FreedBlocksWritten(), 0u);
}

// What a handler does to the image whose own painter is painting frame 0 into the cached bitmap:
// each releases that bitmap (and with it the painter's canvas).
struct ReleaseCase {
    const char* name;
    std::function<void(TGIFImage&)> act;
    uint16_t flags;
};
void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }

void AddBitmapFrame(TGIFImage& image) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf8bit);
    bitmap.SetSize(kWidth, kHeight);
    image.AddFrameFrom(&bitmap);
}

const std::function<void(TGIFImage&)> kSetScreenWidth = [](TGIFImage& image) { image.SetScreenWidth(kWidth + 1); };
const std::function<void(TGIFImage&)> kStopAllPainters = [](TGIFImage& image) {
    static_cast<void>(image.StopAllPainters());
};
const std::function<void(TGIFImage&)> kReleaseBitmap = [](TGIFImage& image) { image.ReleaseBitmap(); };
const std::function<void(TGIFImage&)> kAddFrameFrom = &AddBitmapFrame;

class GifOwnPainterCanvas : public testing::TestWithParam<ReleaseCase> {};

// Frame 0 has transparent pixels and is not yet rendered, so that the paint renders it (for its
// mask) and reports progress; a handler at each of those reports in turn releases the cached bitmap.
TEST_P(GifOwnPainterCanvas, APaintOutlivesAReleaseOfTheCachedBitmapByAProgressHandler) {
    const ReleaseCase& c = GetParam();
    int tried = 0;
    for (int at = 1;; ++at) {
        ASSERT_LT(at, 100) << "the drawing does not end";
        std::vector<FrameSetup> frames = SolidFrames(kWidth, kHeight, {kRed, kGreen, kBlue}, 1, 1);
        frames[0].transparentIndex = kWhite;
        frames[0].pixels.assign(kWidth * kHeight, kRed);
        for (int y = 0; y < kHeight; ++y) frames[0].pixels[static_cast<size_t>(y) * kWidth] = kWhite;
        std::unique_ptr<TGIFImage> image = Animation(kWidth, kHeight, frames, LoopSetup{0, 0});
        image->SetDrawFlags(c.flags);
        image->SetSpeedPercent(1000);
        TGIFSubImage* first = image->Frames()->FrameAt(0);
        int reports = 0;
        bool acted = false;
        image->OnProgress = [&](TObject* sender, TProgressStage, uint8_t, bool, const RECT&, const std::string&) {
            if (sender != first || acted || ++reports != at) return;
            acted = true;
            c.act(*image);
        };
        Surface surface(kWidth, kHeight, kYellow, SurfaceKind::ScreenCompatible);
        const std::string trace = std::string(c.name) + " at report " + std::to_string(at);
        SCOPED_TRACE(trace);
        NoteForFaults(trace.c_str());
        try {
            image->DrawImage(surface.Canvas(), RECT{0, 0, kWidth, kHeight});
        } catch (const EAbort&) {
        }
        PumpUntil([&] { return !image->OwnPainter() || image->OwnPainter()->FirstFramePainted(); }, 2000);
        image.reset();
        PumpUntil([] { return false; }, 20);
        NoteForFaults("");
        EXPECT_EQ(FreedBlocksWritten(), 0u) << "freed memory was written";
        if (HasFailure() || !acted) break;
        ++tried;
    }
    EXPECT_GT(tried, 0) << "no progress report of frame 0 came while the image drew";
}

INSTANTIATE_TEST_SUITE_P(
    Gif, GifOwnPainterCanvas,
    testing::Values(ReleaseCase{"SetScreenWidth", kSetScreenWidth, dfAnimate | dfTransparent},
                    ReleaseCase{"StopAllPainters", kStopAllPainters, dfAnimate | dfTransparent},
                    ReleaseCase{"ReleaseBitmap", kReleaseBitmap, dfAnimate | dfTransparent},
                    ReleaseCase{"AddFrameFrom", kAddFrameFrom, dfAnimate | dfTransparent},
                    ReleaseCase{"SetScreenWidthThreaded", kSetScreenWidth, dfAnimate | dfTransparent | dfThreaded},
                    ReleaseCase{"StopAllPaintersThreaded", kStopAllPainters, dfAnimate | dfTransparent | dfThreaded},
                    ReleaseCase{"ReleaseBitmapThreaded", kReleaseBitmap, dfAnimate | dfTransparent | dfThreaded},
                    ReleaseCase{"AddFrameFromThreaded", kAddFrameFrom, dfAnimate | dfTransparent | dfThreaded},
                    ReleaseCase{"ReleaseBitmapOpaqueThreaded", kReleaseBitmap, dfAnimate | dfThreaded}),
    [](const auto& info) { return std::string(info.param.name); });
}  // namespace

namespace {
// A progress handler of a frame's render gives the frame another size: its pixels go to a new
// buffer of that size, zeroed (every pixel index 0, red).
struct ResizeCase {
    const char* name;
    int width;
    int height;
    bool dither;
};
void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.name; }

class GifRenderOfAResizedFrame : public testing::TestWithParam<ResizeCase> {};

// The handler acts at the last running report, before the rows after it are read: the bitmap
// the render answers and keeps shows the frame as the handler left it.
TEST_P(GifRenderOfAResizedFrame, ShowsTheFrameAtTheSizeAHandlerGaveIt) {
    const ResizeCase& c = GetParam();
    constexpr int kWide = 64;
    std::unique_ptr<TGIFImage> image = Animation(kWide, kHeight, SolidFrames(kWide, kHeight, {kBlue}));
    const uint16_t flags = c.dither ? static_cast<uint16_t>((image->DrawFlags() | dfDither) & ~dfDitherPaletteOnly)
                                    : static_cast<uint16_t>(image->DrawFlags() & ~dfDither);
    image->SetDrawFlags(flags);
    TGIFSubImage& frame = *image->Frames()->FrameAt(0);
    frame.ReleaseBitmap();
    bool resized = false;
    image->OnProgress = [&](TObject* sender, TProgressStage stage, uint8_t percent, bool, const RECT&,
                            const std::string&) {
        if (sender != &frame || stage != psRunning || percent == 0 || resized) return;
        resized = true;
        frame.ApplyBounds(0, 0, c.width, c.height);
    };
    TBitmap* rendered = nullptr;
    EXPECT_NO_THROW(rendered = frame.RenderedBitmap());
    ASSERT_TRUE(resized);
    ASSERT_EQ(frame.Width(), c.width);
    ASSERT_EQ(frame.Height(), c.height);
    ASSERT_NE(rendered, nullptr);
    EXPECT_EQ(rendered, frame.FrameBitmap());
    ASSERT_EQ(rendered->Width(), c.width);
    ASSERT_EQ(rendered->Height(), c.height);
    EXPECT_EQ(PixelsOf(*rendered), std::vector<COLORREF>(static_cast<size_t>(c.width) * c.height, ColorOfIndex(kRed)));
    EXPECT_EQ(FreedBlocksWritten(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Gif, GifRenderOfAResizedFrame,
                         testing::Values(ResizeCase{"Narrower", 1, kHeight, false}, ResizeCase{"Shorter", 64, 1, false},
                                         ResizeCase{"Larger", 80, 40, false},
                                         ResizeCase{"NarrowerDithered", 1, kHeight, true},
                                         ResizeCase{"ShorterDithered", 64, 1, true},
                                         ResizeCase{"LargerDithered", 80, 40, true}),
                         [](const auto& info) { return std::string(info.param.name); });
}  // namespace

namespace {
// The making of the whole-image bitmap runs the image's change handler at each of its steps; a
// handler that draws the animated image there starts the image's own painter on a cached bitmap
// of its own making, which the painter goes on drawing on after the handler returns.
struct CachedBitmapCase {
    const char* name;
    std::function<void(TGIFImage&)> make;
};
void PrintTo(const CachedBitmapCase& c, std::ostream* os) { *os << c.name; }

class GifCachedBitmapMadeByAHandler : public testing::TestWithParam<CachedBitmapCase> {};

TEST_P(GifCachedBitmapMadeByAHandler, StaysThePainterCanvasWhileThePainterRuns) {
    const CachedBitmapCase& c = GetParam();
    std::unique_ptr<TGIFImage> image = Animation(
        kWidth, kHeight, SolidFrames(kWidth, kHeight, {kRed, kGreen, kBlue}, 1, 1), LoopSetup{0, 0});
    image->SetDrawFlags(dfAnimate | dfLoop | dfLoopEndlessly | dfThreaded);
    image->SetSpeedPercent(1000);
    Surface surface(kWidth, kHeight, kYellow, SurfaceKind::ScreenCompatible);
    bool drawn = false;
    image->OnChange = [&](TObject*) {
        if (drawn) return;
        drawn = true;
        image->DrawImage(surface.Canvas(), RECT{0, 0, kWidth, kHeight});
    };
    NoteForFaults(c.name);
    c.make(*image);
    ASSERT_TRUE(drawn);
    ASSERT_NE(image->OwnPainter(), nullptr);
    // The painter's canvas is the cached bitmap's; the image keeps that one.
    EXPECT_EQ(image->OwnPainter()->TargetCanvas(), &image->CachedBitmap()->Canvas());
    PumpUntil([] { return false; }, 300);
    ASSERT_TRUE(image->StopAllPainters());
    NoteForFaults("");
    EXPECT_EQ(FreedBlocksWritten(), 0u) << "freed memory was written";
}

INSTANTIATE_TEST_SUITE_P(
    Gif, GifCachedBitmapMadeByAHandler,
    testing::Values(CachedBitmapCase{"CurrentBitmap", [](TGIFImage& image) { image.CurrentBitmap(); }},
                    CachedBitmapCase{"AllocBitmap", [](TGIFImage& image) { image.AllocBitmap(); }}),
    [](const auto& info) { return std::string(info.param.name); });
}  // namespace

namespace {
// A warning of a frame's graphic control extension whose handler takes that extension from the
// frame (the frame and its image stay): the call that warned touches the extension no more and
// ends with the library's abort.
struct ExtensionRemoval {
    const char* name;
    std::function<void(TGIFSubImage&, TGIFExtension*)> remove;
};
void PrintTo(const ExtensionRemoval& c, std::ostream* os) { *os << c.name; }

class GifExtensionRemovedByItsWarning : public testing::TestWithParam<ExtensionRemoval> {};

TEST_P(GifExtensionRemovedByItsWarning, EndsTheCallThatWarned) {
    std::unique_ptr<TGIFImage> image = Animation(kWidth, kHeight, SolidFrames(kWidth, kHeight, {kRed, kGreen}));
    TGIFSubImage& frame = *image->Frames()->FrameAt(0);
    TGIFGraphicControlExtension* control = frame.GraphicControlExtension();
    ASSERT_NE(control, nullptr);
    int warnings = 0;
    image->OnWarningMessage = [&](TObject* sender, uint8_t, const std::string&) {
        if (warnings++ == 0) GetParam().remove(frame, dynamic_cast<TGIFExtension*>(sender));
    };
    NoteForFaults(GetParam().name);
    // Past the frame's four colours: the extension warns and takes index 0.
    EXPECT_THROW(control->SetTransparentIndex(200), EAbort);
    NoteForFaults("");
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(frame.GraphicControlExtension(), nullptr);
    EXPECT_EQ(frame.Extensions()->ItemCount(), 0);
    EXPECT_EQ(FreedBlocksWritten(), 0u) << "freed memory was written";
}

INSTANTIATE_TEST_SUITE_P(
    Gif, GifExtensionRemovedByItsWarning,
    testing::Values(ExtensionRemoval{"RemoveAt",
                                     [](TGIFSubImage& frame, TGIFExtension* sender) {
                                         frame.Extensions()->RemoveAt(frame.Extensions()->IndexOf(sender));
                                     }},
                    ExtensionRemoval{"Delete", [](TGIFSubImage&, TGIFExtension* sender) { delete sender; }},
                    ExtensionRemoval{"RemoveAll",
                                     [](TGIFSubImage& frame, TGIFExtension*) { frame.Extensions()->RemoveAll(); }}),
    [](const auto& info) { return std::string(info.param.name); });
}  // namespace

namespace {
// A merge of a frame with the one before it appends a colour to the frame's table for its
// transparent pixels; the table's change notification runs the image's change handler, which
// here moves the frame one pixel right, narrower by one, and gives it new rows. The merge goes on
// over the frames as they overlap now.
TEST(GifMergeAfterItsHandler, ComparesTheFramesAsAHandlerMovedThem) {
    constexpr int kSide = 4;
    std::vector<FrameSetup> frames = SolidFrames(kSide, kSide, {kRed, kRed}, 1, 1);
    frames[0].pixels.clear();
    for (int y = 0; y < kSide; ++y) frames[0].pixels.insert(frames[0].pixels.end(), {kBlue, kRed, kGreen, kRed});
    std::unique_ptr<TGIFImage> image = Animation(kSide, kSide, frames);
    TGIFSubImage& previous = *image->Frames()->FrameAt(0);
    TGIFSubImage& frame = *image->Frames()->FrameAt(1);
    frame.LocalColorMap()->CopyFrom(*image->GlobalColors());
    frame.PaletteHandle();
    frame.RenderedBitmap();
    bool moved = false;
    image->OnChange = [&](TObject*) {
        if (moved) return;
        moved = true;
        frame.ApplyBounds(1, 0, kSide - 1, kSide);
        for (int y = 0; y < kSide; ++y) {
            frame.SetPixelAt(0, y, kRed);
            frame.SetPixelAt(1, y, kRed);
            frame.SetPixelAt(2, y, kBlue);
        }
    };
    frame.MergeFrom(&previous);
    ASSERT_TRUE(moved);
    ASSERT_TRUE(frame.Transparent());
    const uint8_t key = frame.GraphicControlExtension()->TransparentIndex();
    // Over the previous frame's red, green and red: red on red goes, red on green and blue on red stay.
    for (int y = 0; y < kSide; ++y) {
        EXPECT_EQ(frame.PixelAt(0, y), key) << "row " << y;
        EXPECT_EQ(frame.PixelAt(1, y), kRed) << "row " << y;
        EXPECT_EQ(frame.PixelAt(2, y), kBlue) << "row " << y;
    }
    EXPECT_EQ(FreedBlocksWritten(), 0u);
}
}  // namespace

namespace {
// A handler of an import into a frame releases the frame's bitmap and draws the frame, half
// filled: once the import ends, the frame shows what was imported.
struct ImportCase {
    const char* name;
    std::function<void(TGIFSubImage&, TBitmap&)> import;
};
void PrintTo(const ImportCase& c, std::ostream* os) { *os << c.name; }

class GifFrameDrawnDuringItsImport : public testing::TestWithParam<ImportCase> {};

TEST_P(GifFrameDrawnDuringItsImport, ShowsTheImportAfterIt) {
    std::unique_ptr<TGIFImage> image = Animation(kWidth, kHeight, SolidFrames(kWidth, kHeight, {kRed, kGreen}));
    TGIFSubImage& frame = *image->Frames()->FrameAt(1);
    TBitmap source;
    source.SetPixelFormat(pf8bit);
    source.SetSize(kWidth, kHeight);
    source.Canvas().FillRect(RECT{0, 0, kWidth, kHeight}, static_cast<TColor>(RGB(0, 0, 255)));
    const COLORREF imported = GetPixel(source.Canvas().Handle(), 0, 0);
    Surface surface(kWidth, kHeight, kYellow);
    bool drawn = false;
    image->OnProgress = [&](TObject* sender, TProgressStage stage, uint8_t, bool, const RECT&, const std::string&) {
        if (sender != &frame || stage != psRunning || drawn) return;
        drawn = true;
        frame.ReleaseBitmap();
        frame.DrawFrame(surface.Canvas(), RECT{0, 0, kWidth, kHeight}, false, false);
    };
    GetParam().import(frame, source);
    ASSERT_TRUE(drawn);
    TBitmap* shown = frame.RenderedBitmap();
    ASSERT_NE(shown, nullptr);
    for (int y = 0; y < kHeight; ++y)
        ASSERT_EQ(GetPixel(shown->Canvas().Handle(), kWidth - 1, y), imported) << "row " << y;
    EXPECT_EQ(FreedBlocksWritten(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Gif, GifFrameDrawnDuringItsImport,
    testing::Values(ImportCase{"ImportBitmap", [](TGIFSubImage& frame, TBitmap& source) { frame.ImportBitmap(source); }},
                    ImportCase{"CopyFrom", [](TGIFSubImage& frame, TBitmap& source) { frame.CopyFrom(source); }}),
    [](const auto& info) { return std::string(info.param.name); });
}  // namespace
