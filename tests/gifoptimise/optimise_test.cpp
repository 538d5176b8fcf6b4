// Optimising images in place: colour tables, unused transparency, needless disposal, merging,
// trimming, extension clean-up, progress, the reduction check and the painter lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "classlib/streams.h"
#include "gifimage/colormap.h"
#include "gifimage/extensions.h"
#include "gifimage/giferror.h"
#include "gifimage/gifimage.h"
#include "gifimage/gifstream.h"
#include "gifimage/optimise.h"
#include "gifimage/subimage.h"
#include "tests/gifoptimise/screens.h"
#include "tests/support/frames.h"
#include "tests/support/gifbuilder.h"
#include "tests/support/testseam.h"

namespace {

// Kinds of extension a test frame can carry. KindsOf maps extension objects back to these, so
// expectations can be written as plain lists such as {kLoop, kControl}.
enum ExtKind { kComment, kText, kLoop, kUnknownApp, kControl };

// The tests fill this positionally in brace lists: left, top, width, height, pixels, transparent,
// disposal, delay, waitsForInput, extras, local. Reordering or inserting a field silently shifts
// every case in the file.
struct FrameSetup {
    // A width or height of 0 leaves the frame without bounds or pixels. AddFrame sets pixels only
    // when both are positive.
    int left = 0, top = 0, width = 0, height = 0;
    // Palette indexes in rows of width; AddFrame hands over the whole buffer without checking that
    // it holds width * height bytes.
    Bytes pixels;
    // A graphic control extension is added when any of these is set.
    int transparent = -1;
    // -1 leaves the disposal method as the new extension sets it.
    int disposal = -1;
    // In delay units; -1 leaves it as the new extension sets it, which differs from an explicit 0.
    int delay = -1;
    // Sets bit 0x02 of the graphic control's packed fields rather than going through a named
    // setter.
    bool waitsForInput = false;
    // Further extensions, in this order before the graphic control extension.
    std::vector<ExtKind> extras;
    // Empty means the frame keeps an empty local table and draws through the global one.
    std::vector<TColor> local;
};

// Global entries are greys at steps of 0x101010: index 0 is 0x000000, index 2 is 0x202020, index 3
// is 0x303030. AllOptionsTogetherLeaveAnImageThatStillSaves checks index 2's colour by that value.
std::unique_ptr<TGIFImage> MakeImage(int width, int height, int globalColors = 4) {
    auto image = std::make_unique<TGIFImage>();
    image->SetScreenWidth(width);
    image->SetScreenHeight(height);
    for (int i = 0; i < globalColors; ++i) image->GlobalColors()->AppendColor(TColor(i * 0x101010));
    return image;
}

// Appends the frame before filling it, so the frame already sits in the image's list when its
// table, bounds and extensions are set. Extras are appended in the given order, and the graphic
// control extension is appended last. The clean-up test relies on that when it expects kControl at
// the end of a frame's kinds.
TGIFSubImage* AddFrame(TGIFImage& image, const FrameSetup& setup) {
    auto* frame = new TGIFSubImage(&image);
    image.Frames()->Append(frame);
    for (TColor c : setup.local) frame->LocalColorMap()->AppendColor(c);
    // Skipped for a setup of {} or of zero size, which gives a frame with no pixels. The
    // empty-frame tests need exactly that.
    if (setup.width > 0 && setup.height > 0) {
        frame->ApplyBounds(setup.left, setup.top, setup.width, setup.height);
        frame->SetPixels(setup.pixels.data(), setup.pixels.size());
    }
    for (ExtKind kind : setup.extras) {
        TGIFExtension* extension = nullptr;
        switch (kind) {
        case kComment: extension = new TGIFCommentExtension(frame); break;
        case kText: extension = new TGIFTextExtension(frame); break;
        case kLoop: extension = new TGIFAppExtNSLoop(frame); break;
        case kUnknownApp: extension = new TGIFUnknownAppExtension(frame); break;
        case kControl: extension = new TGIFGraphicControlExtension(frame); break;
        }
        frame->Extensions()->Append(extension);
    }
    // A graphic control is added when at least one field asks for it. A frame set up with neither
    // key, disposal, delay nor the input flag gets none, and DelayOf then reports -1 for it.
    if (setup.transparent >= 0 || setup.disposal >= 0 || setup.delay >= 0 || setup.waitsForInput) {
        auto* control = new TGIFGraphicControlExtension(frame);
        frame->Extensions()->Append(control);
        if (setup.disposal >= 0) control->SetDisposalMethod(static_cast<uint8_t>(setup.disposal));
        if (setup.delay >= 0) control->SetDelayUnits(static_cast<uint16_t>(setup.delay));
        // The record is copied only after the disposal and delay setters have run. It is written
        // back with just bit 0x02 added.
        if (setup.waitsForInput) {
            TGraphicControlRecord record = control->Record();
            record.PackedFields |= 0x02;
            control->SetRecord(record);
        }
        // Transparency is set last, after the record has been written back.
        if (setup.transparent >= 0) {
            control->SetIsTransparent(true);
            control->SetTransparentIndex(setup.transparent);
        }
    }
    return frame;
}

// An 8 x 8 screen with four global greys unless the caller passes other dimensions. Frames are
// added in order, so frame i of the image is frames[i].
std::unique_ptr<TGIFImage> MakeAnimation(const std::vector<FrameSetup>& frames, int width = 8, int height = 8) {
    auto image = MakeImage(width, height);
    for (const FrameSetup& setup : frames) AddFrame(*image, setup);
    return image;
}

// The extensions of a frame, by kind, in list order.
std::vector<ExtKind> KindsOf(const TGIFSubImage& frame) {
    std::vector<ExtKind> kinds;
    for (int i = 0; i < frame.Extensions()->ItemCount(); ++i) {
        TGIFExtension* e = frame.Extensions()->ExtensionAt(i);
        if (dynamic_cast<TGIFCommentExtension*>(e))
            kinds.push_back(kComment);
        else if (dynamic_cast<TGIFTextExtension*>(e))
            kinds.push_back(kText);
        else if (dynamic_cast<TGIFAppExtNSLoop*>(e))
            kinds.push_back(kLoop);
        else if (dynamic_cast<TGIFUnknownAppExtension*>(e))
            kinds.push_back(kUnknownApp);
        else if (dynamic_cast<TGIFGraphicControlExtension*>(e))
            kinds.push_back(kControl);
    }
    return kinds;
}

// -1 when the frame has no graphic control extension. That keeps "no extension" apart from a delay
// of 0, and the delay tests need the difference.
int DelayOf(const TGIFSubImage& frame) {
    return frame.GraphicControlExtension() ? frame.GraphicControlExtension()->DelayUnits() : -1;
}

// Like DelayOf, -1 stands for a frame without a graphic control extension.
int DisposalOf(const TGIFSubImage& frame) {
    return frame.GraphicControlExtension() ? frame.GraphicControlExtension()->DisposalMethod() : -1;
}

Bytes Fill(int count, uint8_t value) { return Bytes(static_cast<size_t>(count), value); }

// One progress call: its stage, percent and message. The rectangle is not kept.
struct Report {
    TProgressStage stage;
    int percent;
    std::string message;
};

// Replaces any earlier OnProgress handler. The lambda holds a reference to reports, so the vector
// must outlive every call of the handler. Each report is also checked to ask for no immediate
// redraw.
std::vector<Report>& Record(TGIFImage& image, std::vector<Report>& reports) {
    image.OnProgress = [&reports](TObject*, TProgressStage stage, uint8_t percent, bool redrawNow, const RECT&,
                                  const std::string& message) {
        EXPECT_FALSE(redrawNow);
        reports.push_back({stage, percent, message});
    };
    return reports;
}

// The saved bytes as a string, so two saves can be compared byte for byte with EXPECT_EQ.
std::string Saved(TGIFImage& image) {
    TMemoryStream stream;
    image.SaveToStream(stream);
    return std::string(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

// Whether another thread gets the painter list's lock within thirty seconds.
bool LockableFromAnotherThread(TGIFImage& image) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The thread keeps the list alive; a list left locked keeps it waiting past the image.
    std::thread([list = image.Painters(), done] {
        list->LockList();
        list->UnlockList();
        *done = true;
    }).detach();
    // Generous, since a loaded machine can be slow to start a thread: only a lock left held
    // waits it out.
    for (int i = 0; i < 3000 && !*done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return *done;
}

// Checks both restore models, the background-colour one and the underlay one. For each it asserts
// equal counts first, then compares every screen's pixels and units in turn. An ASSERT failure
// leaves only this helper, and SCOPED_TRACE names the model.
void ExpectSameScreens(const Screens& actual, const Screens& expected) {
    for (auto [a, e] : {std::pair{&actual.onBackground, &expected.onBackground},
                        std::pair{&actual.onUnderlay, &expected.onUnderlay}}) {
        SCOPED_TRACE(a == &actual.onBackground ? "restoring the background colour" : "restoring the underlay");
        ASSERT_EQ(a->size(), e->size());
        for (size_t i = 0; i < e->size(); ++i) {
            EXPECT_EQ((*a)[i].screen, (*e)[i].screen) << "screen " << i;
            EXPECT_EQ((*a)[i].units, (*e)[i].units) << "screen " << i;
        }
    }
}

// Saves, rewinds to position 0 so the load reads from the first byte, and loads into a fresh
// image. A frame that does not survive the file format then shows up as a changed screen.
std::unique_ptr<TGIFImage> Reloaded(TGIFImage& image) {
    TMemoryStream stream;
    image.SaveToStream(stream);
    stream.SetPosition(0);
    auto reloaded = std::make_unique<TGIFImage>();
    reloaded->LoadFromStream(stream);
    return reloaded;
}

// --- The byte search -------------------------------------------------------------

TEST(GifOptimiseContainsByte, LooksOnlyAtTheFirstLengthBytes) {
    // Value 7 sits at index 1 and again at index 3, and 3 sits only at the last index. The cases
    // can then tell a search that stops at length from one that reads the whole array.
    const uint8_t data[] = {5, 7, 9, 7, 3};
    struct Case {
        const char* name;
        uint8_t value;
        int32_t length;
        bool expected;
    } cases[] = {
        {"first byte", 5, 5, true},
        {"last byte within the length", 3, 5, true},
        {"byte after the length", 3, 4, false},
        {"value absent", 4, 5, false},
        {"length 0", 5, 0, false},
        {"length 1 sees only the first byte", 7, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ContainsByte(data, c.value, c.length), c.expected);
    }
    // A null buffer gives false even with a non-zero length.
    EXPECT_FALSE(ContainsByte(nullptr, 0, 4));
}

// --- Whole runs ---------------------------------------------------------------------

TEST(GifOptimise, AnEmptyImageIsLeftAloneWithoutProgress) {
    // No frames: the run must report no progress, and the four unused global entries stay.
    auto image = MakeImage(4, 4);
    std::vector<Report> reports;
    Record(*image, reports);
    image->OptimizeFrames(osAllOptimizations, crCustomPalette);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(image->GlobalColors()->Count(), 4);
    EXPECT_EQ(image->ScreenWidth(), 4);
}

TEST(GifOptimise, ProgressRunsFromStartToEndWithinHundredPercent) {
    // Four frames that give each option something to do. Frame 0 carries a key, restores with
    // disposal 1, has a comment and a local table. Frame 1 has a transparent border to trim. Frame
    // 2 sits at an offset. Frame 3 covers the screen and has no key.
    const std::vector<FrameSetup> frames = {
        {0, 0, 4, 4, Fill(16, 1), 0, 1, 5, false, {kComment}, {0x000000, 0x0000FF, 0x00FF00}},
        {0, 0, 4, 4, Bytes{0, 0, 0, 0, 0, 2, 2, 0, 0, 2, 2, 0, 0, 0, 0, 0}, 0, 2, 5},
        {2, 2, 2, 2, Fill(4, 0), 0, 0, 7},
        {0, 0, 8, 8, Fill(64, 3), -1, 3, 5},
    };
    // Raw masks from all bits down to no bits. Even with no option set, the run must still report
    // its start at 0 and its end at 100.
    for (TOptimizeSet options : {TOptimizeSet(0x1F), TOptimizeSet(0x0F), TOptimizeSet(0x04), TOptimizeSet(0x01),
                                 TOptimizeSet(0x02), TOptimizeSet(0x08), TOptimizeSet(0x00)}) {
        SCOPED_TRACE(testing::Message() << "options " << int(options));
        auto image = MakeAnimation(frames);
        std::vector<Report> reports;
        Record(*image, reports);
        image->OptimizeFrames(options, crNone);
        ASSERT_GE(reports.size(), 2u);
        EXPECT_EQ(reports.front().stage, psStarting);
        EXPECT_EQ(reports.front().percent, 0);
        EXPECT_EQ(reports.back().stage, psEnding);
        EXPECT_EQ(reports.back().percent, 100);
        int last = 0;
        // Every report carries the same message. Only the reports between the first and the last
        // are checked for psRunning, for a non-decreasing percent and for a value of at most 100.
        for (size_t i = 0; i < reports.size(); ++i) {
            EXPECT_EQ(reports[i].message, "Optimizing...");
            if (i > 0 && i + 1 < reports.size()) {
                EXPECT_EQ(reports[i].stage, psRunning);
                EXPECT_GE(reports[i].percent, last);
                EXPECT_LE(reports[i].percent, 100);
                last = reports[i].percent;
            }
        }
    }
}

// --- Colour tables ------------------------------------------------------------------

TEST(GifOptimise, CompactingDropsUnusedColoursAndKeepsWhatPixelsShow) {
    // Six global greys. Frame 0 uses indexes 1 and 4 only, and frame 1 uses indexes 1 and 3 of its
    // own four-entry table. After compaction each table should hold exactly its two used colours.
    auto image = MakeImage(4, 2, 6);
    const TColor local[] = {0x111111, 0x222222, 0x333333, 0x444444};
    AddFrame(*image, {0, 0, 2, 2, Bytes{4, 4, 1, 4}});
    AddFrame(*image, {2, 0, 2, 2, Bytes{3, 3, 3, 1}, -1, -1, -1, false, {}, {local, local + 4}});
    // Maps every pixel through the frame's effective table. After compaction the indexes may be
    // renumbered, but the colours each pixel shows must not change.
    auto colours = [](TGIFSubImage& frame) {
        std::vector<TColor> out;
        for (uint8_t p : PixelsOf(frame)) out.push_back(frame.EffectiveColorMap()->ColorAt(p));
        return out;
    };
    const std::vector<TColor> before0 = colours(*image->Frames()->FrameAt(0));
    const std::vector<TColor> before1 = colours(*image->Frames()->FrameAt(1));

    image->OptimizeFrames(osCompactColorMaps, crNone);
    EXPECT_EQ(image->GlobalColors()->Count(), 2);
    EXPECT_EQ(image->Frames()->FrameAt(1)->LocalColorMap()->Count(), 2);
    EXPECT_EQ(colours(*image->Frames()->FrameAt(0)), before0);
    EXPECT_EQ(colours(*image->Frames()->FrameAt(1)), before1);
    // Without the option the tables stay as they are.
    auto untouched = MakeImage(4, 2, 6);
    AddFrame(*untouched, {0, 0, 2, 2, Bytes{4, 4, 1, 4}});
    untouched->OptimizeFrames(osAllOptimizations & ~osCompactColorMaps, crNone);
    EXPECT_EQ(untouched->GlobalColors()->Count(), 6);
}

// The background entry is on the screen wherever a frame restores its area to it: the passes
// that change the global table keep its colour, at an index inside the table. Where no frame
// restores to it no screen shows it, and compaction drops it as any unused entry.
TEST(GifOptimise, TheTablePassesKeepTheBackgroundColourWhereAFrameRestoresToIt) {
    const TColor red = 0x0000FF, green = 0x00FF00, blue = 0xFF0000, white = 0xFFFFFF;
    const std::vector<TColor> four{red, green, blue, white};
    // A red frame that restores the background, then a green pixel over part of its area.
    const std::vector<FrameSetup> restoring{{0, 0, 2, 1, Bytes{0, 0}, -1, 2, 10}, {0, 0, 1, 1, Bytes{1}, -1, 0, 10}};
    struct Case {
        const char* name;
        std::vector<TColor> global;
        int background;
        std::vector<FrameSetup> frames;
        TOptimizeSet options;
        // expectedCount is the size of the global table after the run. It counts the used colours
        // plus the kept background entry.
        int expected;  // the background colour after; -1: no screen shows it, none is kept
        int expectedCount;
    } cases[] = {
        {"a background no pixel uses", four, 3, restoring, osCompactColorMaps, white, 3},
        {"a background no pixel uses, all options", four, 3, restoring, osAllOptimizations, white, 3},
        {"a background that pixels use", four, 0, restoring, osCompactColorMaps, red, 2},
        // Past the table the background shows the first entry, which compaction moves.
        {"a background past the table",
         four,
         7,
         {{0, 0, 2, 1, Bytes{1, 1}, -1, 2, 10}, {0, 0, 1, 1, Bytes{2}, -1, 0, 10}, {1, 0, 1, 1, Bytes{2}, -1, 0, 10}},
         osCompactColorMaps,
         red,
         3},
        {"frames of tables of their own",
         {red, white},
         1,
         {{0, 0, 2, 1, Bytes{0, 0}, -1, 2, 10, false, {}, {green, blue}},
          {0, 0, 1, 1, Bytes{1}, -1, 0, 10, false, {}, {green, blue}}},
         osCompactColorMaps,
         white,
         1},
        // Merging appends a colour for its transparent index where the background index points.
        {"merging after a background past the table",
         {red, green},
         2,
         {{0, 0, 2, 1, Bytes{0, 1}, -1, 0, 10},
          {0, 0, 2, 1, Bytes{0, 0}, -1, 2, 10},
          {1, 0, 1, 1, Bytes{1}, -1, 0, 10}},
         osMergeFrames,
         red,
         3},
        {"no frame restores to the background",
         four,
         3,
         {{0, 0, 2, 1, Bytes{0, 0}, -1, 1, 10}, {0, 0, 1, 1, Bytes{1}, -1, 0, 10}},
         osCompactColorMaps,
         -1,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from an empty global table so that each case's colours occupy indexes 0 upwards
        // exactly as listed.
        auto image = MakeImage(2, 1, 0);
        for (TColor colour : c.global) image->GlobalColors()->AppendColor(colour);
        // The index may lie past the table, as in the cases set to 7 or to 2 with two colours.
        image->Header()->SetBackgroundIndex(static_cast<uint8_t>(c.background));
        for (const FrameSetup& setup : c.frames) AddFrame(*image, setup);
        const Screens before = ScreensOf(*image);
        image->OptimizeFrames(c.options, crNone);
        EXPECT_EQ(image->GlobalColors()->Count(), c.expectedCount);
        // Compared both right after optimising and after a save and reload. The second check
        // catches a background index that is lost or clamped in the file.
        ExpectSameScreens(ScreensOf(*image), before);
        ExpectSameScreens(ScreensOf(*Reloaded(*image)), before);
        // In the case where no frame restores to the background, no colour is required to survive,
        // so only the screens are checked.
        if (c.expected < 0) continue;
        EXPECT_LT(image->Header()->BackgroundIndex(), image->GlobalColors()->Count());
        EXPECT_EQ(image->BackgroundColor(), TColor(c.expected));
    }
}

// --- Redundancy ------------------------------------------------------------------------

TEST(GifOptimise, TransparencyThatNoPixelUsesIsCleared) {
    // The second frame is opaque and has a delay, so the first frame is part of an animation and
    // keeps its graphic control. Only its transparency is in question.
    struct Case {
        const char* name;
        Bytes pixels;
        int key;
        bool staysTransparent;
    } cases[] = {
        {"key used once", Bytes{1, 2, 3, 0}, 0, true},
        {"key never used", Bytes{1, 2, 3, 1}, 0, false},
        {"key other than 0, used", Bytes{3, 3, 3, 3}, 3, true},
        {"key other than 0, unused", Bytes{0, 1, 2, 0}, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Frame 0 has delay 20 and the key under test. The pixels must come back unchanged whether
        // or not the key stays.
        auto image = MakeAnimation(
            {{0, 0, 2, 2, c.pixels, c.key, -1, 20}, {0, 0, 2, 2, Bytes{1, 1, 1, 1}, -1, -1, 20}});
        TGIFSubImage* frame = image->Frames()->FrameAt(0);
        image->OptimizeFrames(osDropRedundant, crNone);
        ASSERT_NE(frame->GraphicControlExtension(), nullptr);
        EXPECT_EQ(frame->GraphicControlExtension()->IsTransparent(), c.staysTransparent);
        EXPECT_EQ(frame->Transparent(), c.staysTransparent);
        EXPECT_EQ(PixelsOf(*frame), c.pixels);
    }
}

TEST(GifOptimise, ARestoreIsDroppedOnlyWhereTheNextOpaqueFrameHidesIt) {
    // first and second are left, top, right, bottom. They are turned into width and height when
    // each frame is built. expected is frame 0's disposal after the run, and 0 means the restore
    // was dropped.
    struct Case {
        const char* name;
        RECT first;
        int disposal;
        RECT second;
        int secondTransparent;
        int secondDisposal;
        int expected;
    } cases[] = {
        {"next covers the same area", {0, 0, 4, 4}, 2, {0, 0, 4, 4}, -1, 1, 0},
        {"next covers a larger area", {2, 2, 4, 4}, 2, {0, 0, 8, 8}, -1, 1, 0},
        {"restore to previous, covered", {0, 0, 4, 4}, 3, {0, 0, 8, 8}, -1, 0, 0},
        // The rest of the first frame would stay on the screen.
        {"next lies inside the frame", {0, 0, 8, 8}, 2, {2, 2, 4, 4}, -1, 1, 2},
        {"next overlaps part of the frame", {0, 0, 4, 4}, 2, {2, 2, 6, 6}, -1, 1, 2},
        {"next is transparent", {0, 0, 4, 4}, 2, {0, 0, 4, 4}, 0, 1, 2},
        {"no overlap", {0, 0, 4, 4}, 2, {4, 4, 8, 8}, -1, 1, 2},
        // The next frame goes back to what the restore left.
        {"next restores to previous", {0, 0, 4, 4}, 2, {0, 0, 4, 4}, -1, 3, 2},
        {"disposal 1 is kept", {0, 0, 4, 4}, 1, {0, 0, 4, 4}, -1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For example {2, 2, 4, 4} gives a 2 x 2 frame at 2,2.
        const int w1 = c.first.right - c.first.left, h1 = c.first.bottom - c.first.top;
        const int w2 = c.second.right - c.second.left, h2 = c.second.bottom - c.second.top;
        // Frame 0 is all index 1. Frame 1 is all index 0, so a secondTransparent of 0 makes every
        // pixel of frame 1 transparent, and the first frame would show through where it was not
        // restored.
        auto image = MakeAnimation(
            {{c.first.left, c.first.top, w1, h1, Fill(w1 * h1, 1), -1, c.disposal, 10},
             {c.second.left, c.second.top, w2, h2, Fill(w2 * h2, 0), c.secondTransparent, c.secondDisposal, 10}});
        image->OptimizeFrames(osDropRedundant, crNone);
        ASSERT_EQ(image->Frames()->ItemCount(), 2);
        EXPECT_EQ(DisposalOf(*image->Frames()->FrameAt(0)), c.expected);
    }
}

TEST(GifOptimise, TheCleanUpDropsExtensionsThatShowNothing) {
    // expected lists, for each frame left after the run, its extensions in order.
    struct Case {
        const char* name;
        std::vector<FrameSetup> frames;
        std::vector<std::vector<ExtKind>> expected;
    } cases[] = {
        {"single frame loses a plain graphic control and its loop",
         {{0, 0, 2, 2, Fill(4, 1), -1, 2, 10, false, {kLoop}}},
         {{}}},
        {"two frames keep the first loop only; comments, texts and other applications go",
         {{0, 0, 2, 2, Fill(4, 1), -1, 1, 10, false, {kLoop, kComment, kUnknownApp}},
          {0, 0, 2, 2, Fill(4, 2), -1, 1, 10, false, {kText, kLoop, kComment}}},
         {{kLoop, kControl}, {kControl}}},
        {"graphic controls that matter in an animation stay",
         {{0, 0, 2, 2, Fill(4, 1), -1, 0, 0},
          {0, 0, 2, 2, Fill(4, 2), -1, 1, 0},
          {0, 0, 2, 2, Bytes{0, 1, 1, 1}, 0, 0, 0},
          {0, 0, 2, 2, Fill(4, 2), -1, 0, 0, true},
          {0, 0, 2, 2, Fill(4, 2), -1, 2, 0},
          {4, 4, 2, 2, Fill(4, 2), -1, 0, 4}},
         {{}, {}, {kControl}, {kControl}, {kControl}, {kControl}}},
        {"a transparent single frame keeps its graphic control",
         {{0, 0, 2, 2, Bytes{0, 1, 1, 1}, 0, 2, 10}},
         {{kControl}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = MakeAnimation(c.frames);
        image->OptimizeFrames(osDropRedundant, crNone);
        ASSERT_EQ(image->Frames()->ItemCount(), static_cast<int>(c.expected.size()));
        for (int i = 0; i < image->Frames()->ItemCount(); ++i) {
            SCOPED_TRACE(i);
            TGIFSubImage* frame = image->Frames()->FrameAt(i);
            EXPECT_EQ(KindsOf(*frame), c.expected[i]);
            // A graphic control is expected exactly when the expected list ends with kControl.
            // This holds because AddFrame always appends it last.
            const bool controlExpected = !c.expected[i].empty() && c.expected[i].back() == kControl;
            EXPECT_EQ(frame->GraphicControlExtension() != nullptr, controlExpected);
            // The clean-up may drop extensions but must leave each frame's pixels as they were.
            EXPECT_EQ(PixelsOf(*frame), c.frames[i].pixels);
        }
    }
}

TEST(GifOptimise, EmptyFramesGoUnlessAnExtensionStillCarriesSomething) {
    // Frame 1 has no pixels and only a comment. Frame 2 has no pixels but a graphic control with
    // delay 30.
    auto image = MakeAnimation({{0, 0, 2, 2, Fill(4, 1), -1, 0, 5},
                                {0, 0, 0, 0, {}, -1, -1, -1, false, {kComment}},
                                {0, 0, 0, 0, {}, -1, 0, 30},
                                {0, 0, 2, 2, Fill(4, 2), -1, 0, 5}});
    // Kept by pointer, so the check below proves the same frame object survives and moves to index
    // 1. A rebuilt copy would not pass.
    TGIFSubImage* kept = image->Frames()->FrameAt(2);
    image->OptimizeFrames(osDropRedundant, crNone);
    ASSERT_EQ(image->Frames()->ItemCount(), 3);
    EXPECT_EQ(image->Frames()->FrameAt(1), kept);
    EXPECT_EQ(DelayOf(*kept), 30);
}

// --- Merging -------------------------------------------------------------------------------

TEST(GifOptimise, FramesLoseWhatTheFrameTheyAreDrawnOverShows) {
    // Frame 2 is drawn over frame 0, since frame 1 restores what was there before it.
    auto image = MakeAnimation({{0, 0, 2, 2, Bytes{1, 2, 1, 2}, -1, 1, 10},
                                {0, 0, 2, 2, Bytes{3, 3, 3, 3}, -1, 3, 10},
                                {0, 0, 2, 2, Bytes{1, 3, 1, 3}, 0, 1, 10}});
    // Frame 2 against frame 0: positions 0 and 2 hold index 1 in both. They become the key 0,
    // which gives {0, 3, 0, 3}.
    image->OptimizeFrames(osMergeFrames, crNone);
    ASSERT_EQ(image->Frames()->ItemCount(), 3);
    TGIFSubImage* last = image->Frames()->FrameAt(2);
    EXPECT_EQ(PixelsOf(*last), (Bytes{0, 3, 0, 3}));
    EXPECT_TRUE(last->Transparent());
    // Frame 1 against frame 0: nothing equal, nothing changes.
    EXPECT_EQ(PixelsOf(*image->Frames()->FrameAt(1)), (Bytes{3, 3, 3, 3}));
    EXPECT_FALSE(image->Frames()->FrameAt(1)->Transparent());
}

// --- Trimming ------------------------------------------------------------------------------

TEST(GifOptimise, TrimmingCutsBordersAndDropsFramesLeftEmpty) {
    // Frame 1 has key 0 on its whole border and on one inner pixel. The smallest rectangle holding
    // its non-key pixels is rows 1-2 by columns 1-2.
    auto image = MakeAnimation({{0, 0, 4, 4, Fill(16, 1), -1, 0, 10},
                                {0, 0, 4, 4, Bytes{0, 0, 0, 0, 0, 2, 2, 0, 0, 0, 2, 0, 0, 0, 0, 0}, 0, 0, 10},
                                {0, 0, 4, 4, Fill(16, 3), -1, 0, 10}});
    image->OptimizeFrames(osTrimBorders, crNone);
    ASSERT_EQ(image->Frames()->ItemCount(), 3);
    TGIFSubImage* trimmed = image->Frames()->FrameAt(1);
    EXPECT_EQ(trimmed->FrameRect().left, 1);
    EXPECT_EQ(trimmed->FrameRect().top, 1);
    EXPECT_EQ(trimmed->Width(), 2);
    EXPECT_EQ(trimmed->Height(), 2);
    // Row 1 columns 1-2 are 2, 2, and row 2 columns 1-2 are 0, 2. The inner key pixel stays inside
    // the trimmed rectangle.
    EXPECT_EQ(PixelsOf(*trimmed), (Bytes{2, 2, 0, 2}));
    // Opaque frames keep their size.
    EXPECT_EQ(image->Frames()->FrameAt(0)->Width(), 4);
    EXPECT_EQ(image->Frames()->FrameAt(2)->Width(), 4);
}

// The frame before takes the dropped frame's delay over (a sum of the times the painter waits),
// and is given a graphic control extension for it where it has none; a frame whose time the
// delay before cannot hold as well stays, as one transparent pixel.
TEST(GifOptimise, AFrameThatTrimsToNothingPassesItsDelayToTheFrameBefore) {
    struct Case {
        const char* name;
        FrameSetup before;
        int delay;
        int expectedDelay;
        // Marks frame 0 transparent through the test seam while it has no graphic control
        // extension.
        bool flagWithoutControl = false;
        // The number of frames expected after the run. It is 3 when the dropped frame's delay
        // cannot be added to the one before it.
        int frames = 2;
    } cases[] = {
        {"transparent predecessor", {0, 0, 2, 2, Bytes{0, 1, 1, 1}, 0, 0, 10}, 25, 35},
        // Shown for the painter's default of 10 units, then for the dropped frame's 25.
        {"transparent predecessor without a delay", {0, 0, 2, 2, Bytes{0, 1, 1, 1}, 0, 0, 0}, 25, 35},
        {"opaque predecessor with a delay", {0, 0, 2, 2, Fill(4, 1), -1, 0, 10}, 25, 35},
        {"opaque predecessor without a delay", {0, 0, 2, 2, Fill(4, 1), -1, 0, 0}, 25, 35},
        {"predecessor without a graphic control", {0, 0, 2, 2, Fill(4, 1)}, 25, 35},
        {"predecessor marked transparent without a graphic control", {0, 0, 2, 2, Fill(4, 1)}, 25, 35, true},
        {"a dropped frame without a delay", {0, 0, 2, 2, Fill(4, 1)}, 0, 20},
        {"delays below the least the painter waits", {0, 0, 2, 2, Fill(4, 1), -1, 0, 1}, 2, 6},
        {"the sum just fits", {0, 0, 2, 2, Bytes{0, 1, 1, 1}, 0, 0, 65000}, 535, 65535},
        {"the sum does not fit", {0, 0, 2, 2, Bytes{0, 1, 1, 1}, 0, 0, 65000}, 1000, 65000, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The middle frame is 3 x 3 of index 2 with key 2, so every pixel is transparent and
        // trimming leaves nothing. The last frame has no graphic control.
        auto image = MakeAnimation({c.before, {0, 0, 3, 3, Fill(9, 2), 2, 0, c.delay}, {0, 0, 2, 2, Fill(4, 3)}});
        if (c.flagWithoutControl) TGIFTestSeam::Transparent(*image->Frames()->FrameAt(0)) = true;
        image->OptimizeFrames(osTrimBorders, crNone);
        ASSERT_EQ(image->Frames()->ItemCount(), c.frames);
        TGIFSubImage& first = *image->Frames()->FrameAt(0);
        EXPECT_EQ(DelayOf(first), c.expectedDelay);
        // Frame 0 ends with a graphic control alone, including in the cases where it had none
        // before.
        EXPECT_EQ(KindsOf(first), std::vector<ExtKind>{kControl});
        // Frame 0's transparency is unchanged, including where the seam set the flag without an
        // extension.
        EXPECT_EQ(first.Transparent(), c.before.transparent >= 0);
        EXPECT_EQ(PixelsOf(first), c.before.pixels);
        EXPECT_EQ(PixelsOf(*image->Frames()->FrameAt(c.frames - 1)), Fill(4, 3));
        if (c.frames == 3) {
            TGIFSubImage& kept = *image->Frames()->FrameAt(1);
            EXPECT_EQ(kept.Width(), 1);
            EXPECT_EQ(kept.Height(), 1);
            EXPECT_EQ(PixelsOf(kept), Bytes{2});
            EXPECT_EQ(DelayOf(kept), c.delay);
        }
    }
}

// In each case the middle frame is kept, and frame 0's delay stays 10, so no time moves. Only the
// middle frame's width shows whether it was trimmed.
TEST(GifOptimise, TrimmingLeavesFramesWhoseRestoreWouldShowDifferently) {
    const Bytes bordered{0, 0, 0, 0, 0, 2, 2, 0, 0, 2, 2, 0, 0, 0, 0, 0};
    struct Case {
        const char* name;
        int beforeDisposal;
        // beforeDisposal is frame 0's disposal. frames is the frame count after the run, width is
        // the middle frame's width after it, and beforeDelay is frame 0's delay after it.
        FrameSetup frame;
        int frames, width, beforeDelay;
    } cases[] = {
        // Its restore erases the whole rectangle, border included.
        {"a frame restoring the background keeps its border", 0, {0, 0, 4, 4, bordered, 0, 2, 10}, 3, 4, 10},
        {"a frame restoring to previous is trimmed", 0, {0, 0, 4, 4, bordered, 0, 3, 10}, 3, 2, 10},
        // Its wait shows the screen the predecessor's restore left.
        {"nothing to show after a background restore, with a delay", 2, {0, 0, 2, 2, Fill(4, 0), 0, 0, 25}, 3, 2, 10},
        {"nothing to show after a restore to previous, with a delay", 3, {0, 0, 2, 2, Fill(4, 0), 0, 0, 25}, 3, 2, 10},
        // A delay of 0 is waited as the painter's default: the restored screen shows that long.
        {"nothing to show after a restore, without a delay", 2, {0, 0, 2, 2, Fill(4, 0), 0, 0, 0}, 3, 2, 10},
        {"a border after a restore is trimmed", 2, {0, 0, 4, 4, bordered, 0, 0, 25}, 3, 2, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Frame 0 fills the 4 x 4 area with index 1. The middle frame is under test. The last
        // frame fills the area with index 3.
        auto image = MakeAnimation(
            {{0, 0, 4, 4, Fill(16, 1), -1, c.beforeDisposal, 10}, c.frame, {0, 0, 4, 4, Fill(16, 3), -1, 0, 10}});
        image->OptimizeFrames(osTrimBorders, crNone);
        ASSERT_EQ(image->Frames()->ItemCount(), c.frames);
        EXPECT_EQ(image->Frames()->FrameAt(1)->Width(), c.width);
        EXPECT_EQ(DelayOf(*image->Frames()->FrameAt(0)), c.beforeDelay);
    }
}

// Frames that trim to nothing are dropped only where no screen is lost, and the time they were
// shown stays with the frame before, also where a delay is 0 or below the painter's least.
TEST(GifOptimise, TheSameScreensShowForTheSameTimeAfterTrimming) {
    // nothing(d) is a 2 x 2 frame at 1,1 that is all key, so it shows nothing. keyed(d) covers the
    // screen with only its top-left pixel transparent.
    const FrameSetup opaque{0, 0, 4, 4, Fill(16, 1), -1, 0, 5};
    const FrameSetup last{0, 0, 4, 4, Fill(16, 3), -1, 0, 5};
    const Bytes holed{0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    auto nothing = [](int delay) { return FrameSetup{1, 1, 2, 2, Fill(4, 0), 0, 0, delay}; };
    auto keyed = [&](int delay) { return FrameSetup{0, 0, 4, 4, holed, 0, 0, delay}; };
    const struct {
        const char* name;
        std::vector<FrameSetup> frames;
        // 4 means the frame of nothing stays, because its drop would lose a screen. 3 means it is
        // dropped.
        int framesAfter;
    } cases[] = {
        {"nothing, without a delay, after a restore to the background",
         {opaque, {0, 0, 4, 4, Fill(16, 2), -1, 2, 5}, nothing(0), last},
         4},
        {"nothing, without a delay, after a restore to the previous screen",
         {opaque, {1, 1, 2, 2, Fill(4, 2), -1, 3, 5}, nothing(0), last},
         4},
        {"nothing, without a delay, after a transparent frame", {opaque, keyed(5), nothing(0), last}, 3},
        {"nothing after a transparent frame without a delay", {opaque, keyed(0), nothing(25), last}, 3},
        {"delays below the least the painter waits", {opaque, keyed(1), nothing(2), last}, 3},
        {"nothing after a restore, with a delay", {opaque, {0, 0, 4, 4, Fill(16, 2), -1, 2, 5}, nothing(7), last}, 4},
    };
    for (const auto& c : cases) {
        for (const TOptimizeSet options :
             {TOptimizeSet(osTrimBorders), TOptimizeSet(osTrimBorders | osDropRedundant)}) {
            SCOPED_TRACE(std::string(c.name) + (options & osDropRedundant ? ", with the clean-up" : ""));
            auto image = MakeAnimation(c.frames, 4, 4);
            const Screens before = ScreensOf(*image);
            image->OptimizeFrames(options, crNone);
            EXPECT_EQ(image->Frames()->ItemCount(), c.framesAfter);
            ExpectSameScreens(ScreensOf(*image), before);
        }
    }
}

// An animation keeps its time: a frame dropped as empty leaves its time to the frame before it,
// and a first frame that shows nothing keeps the screen the image opens on for its own time.
TEST(GifOptimise, FramesDroppedAsEmptyLeaveTheirTimeToTheFrameBefore) {
    // Two opaque 2 x 2 frames of different colour, and an all-key frame, each with delay 50.
    const FrameSetup a{0, 0, 2, 2, Fill(4, 1), -1, 0, 50};
    const FrameSetup b{0, 0, 2, 2, Fill(4, 2), -1, 0, 50};
    const FrameSetup nothing{0, 0, 2, 2, Fill(4, 0), 0, 0, 50};
    const struct {
        const char* name;
        std::vector<FrameSetup> frames;
        TOptimizeSet options;
        std::vector<int> delays;
    } cases[] = {
        // The usual way to make a pause: the repeat merges to nothing and goes.
        {"a repeated frame", {a, a, b}, osAllOptimizations, {100, 50}},
        {"a repeated frame, merged and trimmed", {a, a, b}, osMergeFrames | osTrimBorders, {100, 50}},
        {"a first frame of nothing", {nothing, b}, osAllOptimizations, {50, 50}},
        {"a first frame of nothing, trimmed", {nothing, b}, osTrimBorders, {50, 50}},
        // The clean-up clears the key of the frame before, then the trim drops the frame after it.
        {"a frame before whose unused key is cleared",
         {{0, 0, 2, 2, Fill(4, 1), 0, 0, 50}, nothing, b},
         osTrimBorders | osDropRedundant,
         {100, 50}},
        {"a frame before without a graphic control", {{0, 0, 2, 2, Fill(4, 1)}, nothing, b}, osTrimBorders, {60, 50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = MakeAnimation(c.frames, 2, 2);
        const Screens before = ScreensOf(*image);
        image->OptimizeFrames(c.options, crNone);
        ExpectSameScreens(ScreensOf(*image), before);
        // Also compares the total time on the underlay model, so a delay moved to the wrong frame
        // still shows as lost time.
        EXPECT_EQ(TotalUnits(ScreensOf(*image).onUnderlay), TotalUnits(before.onUnderlay));
        std::vector<int> delays;
        // A frame without a graphic control reports -1 here, which would not match any listed
        // delay.
        for (int i = 0; i < image->Frames()->ItemCount(); ++i) delays.push_back(DelayOf(*image->Frames()->FrameAt(i)));
        EXPECT_EQ(delays, c.delays);
    }
}

// --- All together, and the form-data write ----------------------------------------------------

TEST(GifOptimise, AllOptionsTogetherLeaveAnImageThatStillSaves) {
    // Frame 1 repeats frame 0. Frame 2 differs from it only at 1,1, where it has index 2.
    auto image = MakeAnimation({{0, 0, 4, 4, Fill(16, 1), -1, 1, 10, false, {kLoop, kComment}},
                                {0, 0, 4, 4, Fill(16, 1), -1, 1, 10},
                                {0, 0, 4, 4, Bytes{1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, -1, 1, 10}});
    image->OptimizeFrames(osAllOptimizations, crNone);
    // Frame 1 repeats frame 0 wholly: merged to nothing and trimmed away, and frame 0 shows its
    // screen for frame 1's time too.
    ASSERT_EQ(image->Frames()->ItemCount(), 2);
    EXPECT_EQ(DelayOf(*image->Frames()->FrameAt(0)), 20);
    EXPECT_EQ(KindsOf(*image->Frames()->FrameAt(0)), (std::vector<ExtKind>{kLoop, kControl}));
    TGIFSubImage* last = image->Frames()->FrameAt(1);
    EXPECT_EQ(last->FrameRect().left, 1);
    EXPECT_EQ(last->FrameRect().top, 1);
    EXPECT_EQ(last->Width(), 1);
    EXPECT_EQ(last->Height(), 1);
    ASSERT_TRUE(last->Transparent());
    // Global index 2 is the grey 0x202020 that MakeImage put there. The trimmed pixel still shows
    // frame 2's only new colour.
    EXPECT_EQ(last->EffectiveColorMap()->ColorAt(PixelsOf(*last)[0]), TColor(0x202020));

    TMemoryStream saved;
    image->SaveToStream(saved);
    saved.SetPosition(0);
    TGIFImage reloaded;
    reloaded.LoadFromStream(saved);
    EXPECT_EQ(reloaded.Frames()->ItemCount(), 2);
}

// An image whose frames show nothing keeps one, as one transparent pixel, and still saves, also
// as form data, to an image that shows the same.
TEST(GifOptimise, AnImageOfNothingKeepsAFrameAndStillSaves) {
    const struct {
        const char* name;
        Bytes gif;
    } cases[] = {
        {"the 1 x 1 spacer", GifBytes().Header(1, 1, 2).Gce(1, 0, 0).Frame(0, 0, 1, 1, {0}).Trailer().b},
        {"a larger frame of nothing",
         GifBytes().Header(3, 2, 4).Gce(1, 0, 2).Frame(1, 0, 2, 2, Fill(4, 2)).Trailer().b},
        {"two frames of nothing", GifBytes()
                                      .Header(3, 2, 4)
                                      .Gce(1, 20, 0)
                                      .Frame(0, 0, 3, 2, Fill(6, 0))
                                      .Gce(1, 30, 0)
                                      .Frame(1, 1, 1, 1, {0})
                                      .Trailer()
                                      .b},
    };
    // Sets the global OptimizeOnStore flag while it lives. If ASSERT_NO_THROW leaves the test
    // early, the destructor still clears the flag for later tests.
    struct StoreOptimised {
        StoreOptimised() { OptimizeOnStore = true; }
        ~StoreOptimised() { OptimizeOnStore = false; }
    };
    for (const auto& c : cases)
        for (const TOptimizeSet options : {TOptimizeSet(osTrimBorders), TOptimizeSet(osAllOptimizations)}) {
            SCOPED_TRACE(testing::Message() << c.name << ", options " << int(options));
            auto image = LoadGif(c.gif);
            const Screens before = ScreensOf(*image);
            image->OptimizeFrames(options, crNone);
            // Every case ends with one frame, 1 x 1, transparent, whose single pixel is the key
            // index.
            ASSERT_EQ(image->Frames()->ItemCount(), 1);
            TGIFSubImage& frame = *image->Frames()->FrameAt(0);
            EXPECT_EQ(frame.Width(), 1);
            EXPECT_EQ(frame.Height(), 1);
            ASSERT_TRUE(frame.Transparent());
            EXPECT_EQ(PixelsOf(frame), Bytes{frame.GraphicControlExtension()->TransparentIndex()});
            ExpectSameScreens(ScreensOf(*image), before);
            std::unique_ptr<TGIFImage> reloaded;
            ASSERT_NO_THROW(reloaded = Reloaded(*image));
            ExpectSameScreens(ScreensOf(*reloaded), before);

            // A fresh load of the same bytes, so the form-data write does its own optimisation
            // rather than writing the already optimised image.
            auto stored = LoadGif(c.gif);
            TMemoryStream stream;
            {
                const StoreOptimised optimised;
                ASSERT_NO_THROW(stored->WriteEmbedded(stream));
            }
            stream.SetPosition(0);
            TGIFImage embedded;
            embedded.LoadFromStream(stream);
            ExpectSameScreens(ScreensOf(embedded), before);
        }
    // A frame without pixels or extensions, which the clean-up drops from an animation.
    for (const TOptimizeSet options : {TOptimizeSet(osDropRedundant), TOptimizeSet(osAllOptimizations)}) {
        SCOPED_TRACE(testing::Message() << "a frame without pixels, options " << int(options));
        // {{}} is one frame without bounds, pixels or extensions on a 2 x 2 screen.
        auto image = MakeAnimation({{}}, 2, 2);
        image->OptimizeFrames(options, crNone);
        ASSERT_EQ(image->Frames()->ItemCount(), 1);
        EXPECT_NO_THROW(Saved(*image));
    }
}

TEST(GifOptimise, TheFormDataWriteOptimisesOnlyWhenAsked) {
    const std::vector<FrameSetup> frames = {{0, 0, 2, 2, Fill(4, 1), -1, 0, 10, false, {kComment}},
                                            {0, 0, 2, 2, Fill(4, 2), -1, 0, 10}};
    for (bool optimise : {false, true}) {
        SCOPED_TRACE(optimise);
        // expected is built from the same setups and, when asked, optimised directly with all
        // options, so its save is the byte image the form-data write must match.
        auto image = MakeAnimation(frames);
        auto expected = MakeAnimation(frames);
        if (optimise) expected->OptimizeFrames(osAllOptimizations, crNone);
        OptimizeOnStore = optimise;
        TMemoryStream stream;
        image->WriteEmbedded(stream);
        // Cleared straight after the write, before the image is saved for the comparison and
        // before later tests run.
        OptimizeOnStore = false;
        EXPECT_EQ(std::string(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size())),
                  Saved(*expected));
        // The image itself loses its comment when the write optimises, so the write changes the
        // image in place and not only the written bytes.
        EXPECT_EQ(KindsOf(*image->Frames()->FrameAt(0)).size(), optimise ? 1u : 2u);
    }
}

// --- The reduction check -------------------------------------------------------------------

TEST(GifOptimise, TheReductionCheckRefusesOnlyACustomPaletteWithoutTheCleanUp) {
    struct Case {
        TOptimizeSet options;
        TReductionMethod method;
        bool raises;
    } cases[] = {
        {osColorReduction, crCustomPalette, true},
        {osColorReduction | osTrimBorders, crCustomPalette, true},
        {osColorReduction | osDropRedundant, crCustomPalette, false},
        {osColorReduction, crOptimized, false},
        {osTrimBorders, crCustomPalette, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "options " << int(c.options) << ", method " << int(c.method));
        // Frame 1 has a transparent border, so a trim done before the check shows in its width.
        auto image = MakeAnimation({{0, 0, 2, 2, Fill(4, 1), -1, 0, 10},
                                    {0, 0, 4, 4, Bytes{0, 0, 0, 0, 0, 2, 2, 0, 0, 2, 2, 0, 0, 0, 0, 0}, 0, 0, 10}});
        std::vector<Report> reports;
        Record(*image, reports);
        // When the method is refused, OptimizeFrames throws GIFException with this exact message.
        // Reports are still made up to an end at 0 percent, and the painter list is left unlocked.
        if (c.raises) {
            try {
                image->OptimizeFrames(c.options, c.method);
                ADD_FAILURE() << "no exception";
            } catch (const GIFException& e) {
                EXPECT_STREQ(e.what(), "Invalid reduction method");
            }
        } else {
            EXPECT_NO_THROW(image->OptimizeFrames(c.options, c.method));
        }
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().stage, psEnding);
        EXPECT_EQ(reports.back().percent, c.raises ? 0 : 100);
        EXPECT_TRUE(LockableFromAnotherThread(*image));
        // Work done before the check stays done.
        EXPECT_EQ(image->Frames()->FrameAt(1)->Width(), (c.options & osTrimBorders) ? 2 : 4);
        EXPECT_EQ(image->Frames()->ItemCount(), 2);
    }
}

// --- Painters ------------------------------------------------------------------------------

// The list is locked while frames change, and let go while a progress handler runs: no lock is
// held across a handler, which may wait for a painter or free the image.
TEST(GifOptimise, ThePainterListIsLetGoWhileTheProgressHandlerRuns) {
    auto image = MakeAnimation({{0, 0, 2, 2, Fill(4, 1), -1, 0, 10}, {0, 0, 2, 2, Fill(4, 1), -1, 0, 10}});
    // Allocates the cached bitmap before the run, so the handler can check that it has been
    // released by the time the first running report arrives.
    image->AllocBitmap();
    ASSERT_NE(image->CachedBitmap(), nullptr);
    std::atomic<bool> locked{false};
    std::thread other;
    bool lockedDuringRun = false;
    bool sawRunning = false;
    // Acts on the first psRunning report only. Starts a thread that takes and releases the painter
    // list's lock, then waits 100 ms. If the run still held the lock, the thread would block and
    // locked would stay false.
    image->OnProgress = [&](TObject*, TProgressStage stage, uint8_t, bool, const RECT&, const std::string&) {
        if (stage != psRunning || sawRunning) return;
        sawRunning = true;
        EXPECT_EQ(image->CachedBitmap(), nullptr);
        other = std::thread([&] {
            image->Painters()->LockList();
            locked = true;
            image->Painters()->UnlockList();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        lockedDuringRun = locked;
    };
    image->OptimizeFrames(osAllOptimizations, crNone);
    // The thread is joined only after OptimizeFrames returns, and it must have got the lock by
    // then in any case.
    ASSERT_TRUE(sawRunning);
    other.join();
    // lockedDuringRun is true only if the lock was free while the handler waited.
    EXPECT_TRUE(lockedDuringRun);
    EXPECT_TRUE(locked);
    EXPECT_TRUE(LockableFromAnotherThread(*image));
}

}  // namespace
