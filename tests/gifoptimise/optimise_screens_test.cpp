// Optimisation shows the same animation: every screen and the time it stays, before and after
// each option, for crafted files of every kind of frame and for files made by other encoders;
// and the optimised image saves and loads back to the same screens.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "classlib/streams.h"
#include "classlib/threads.h"
#include "gifimage/gifimage.h"
#include "gifimage/gifstream.h"
#include "gifimage/optimise.h"
#include "gifimage/painter.h"
#include "tests/gifoptimise/screens.h"
#include "tests/support/files.h"
#include "tests/support/gifbuilder.h"
#include "tests/support/surface.h"

namespace {

// A small linear congruential generator: the same files on every run and every machine.
class Dice {
public:
    explicit Dice(uint32_t seed) : state_(seed * 2654435761u + 1) {}
    int Below(int n) {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<int>((state_ >> 8) % static_cast<uint32_t>(n));
    }
    bool Chance(int percent) { return Below(100) < percent; }

private:
    uint32_t state_;
};

// Few colours, so that tables hold the same colour twice.
const uint32_t kColours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000};

Bytes ColourTable(Dice& dice, int bits) {
    Bytes table;
    for (int i = 0; i < (1 << bits); ++i) {
        const uint32_t c = kColours[dice.Below(5)];
        table.insert(table.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    }
    return table;
}

struct CraftedFrame {
    int left, top, width, height;
    int localBits = 0;  // 0: the global table
    Bytes localTable;
    bool control = false, keyed = false, interlaced = false;
    int key = 0, disposal = 0, delay = 0;
    Bytes pixels;
};

Bytes FramePixels(Dice& dice, const CraftedFrame& f, int colours) {
    Bytes pixels(size_t(f.width) * f.height);
    const int style = dice.Below(4);
    const int solid = dice.Below(colours);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const bool border = x == 0 || y == 0 || x == f.width - 1 || y == f.height - 1;
            uint8_t& p = pixels[size_t(y) * f.width + x];
            switch (style) {
            case 0: p = uint8_t(dice.Below(colours)); break;
            case 1: p = uint8_t(f.keyed ? f.key : solid); break;  // nothing to show, or one colour
            case 2: p = uint8_t(border && f.keyed ? f.key : dice.Below(colours)); break;
            default: p = uint8_t(dice.Chance(75) && f.keyed ? f.key : dice.Below(colours)); break;
            }
        }
    return pixels;
}

CraftedFrame NewFrame(Dice& dice, int width, int height, int globalBits) {
    CraftedFrame f{};
    if (dice.Chance(50)) {
        f.left = f.top = 0;
        f.width = width;
        f.height = height;
    } else {
        f.left = dice.Below(width);
        f.top = dice.Below(height);
        f.width = 1 + dice.Below(width - f.left);
        f.height = 1 + dice.Below(height - f.top);
    }
    if (globalBits == 0 || dice.Chance(25)) {
        f.localBits = 1 + dice.Below(3);
        f.localTable = ColourTable(dice, f.localBits);
    }
    const int colours = 1 << (f.localBits ? f.localBits : globalBits);
    static const int kDelays[] = {0, 1, 2, 5, 50, 50, 100, 65535};
    f.control = dice.Chance(80);
    f.keyed = f.control && dice.Chance(50);
    f.key = dice.Below(colours);
    f.disposal = f.control ? dice.Below(4) : 0;
    f.delay = f.control ? kDelays[dice.Below(8)] : 0;
    f.interlaced = dice.Chance(20);
    f.pixels = FramePixels(dice, f, colours);
    return f;
}

void WriteFrame(GifBytes& gif, const CraftedFrame& f) {
    if (f.control) gif.Gce((f.disposal << 2) | (f.keyed ? 1 : 0), f.delay, f.key);
    const int packed = (f.localBits ? 0x80 | (f.localBits - 1) : 0) | (f.interlaced ? 0x40 : 0);
    gif.Descriptor(f.left, f.top, f.width, f.height, packed).Raw(f.localTable);
    const int codeSize = std::max(2, f.localBits ? f.localBits : 3);
    gif.Data(codeSize, EncodeLZW(f.interlaced ? Interlace(f.pixels, f.width, f.height) : f.pixels, codeSize));
}

// An animation of 1 to 5 frames on a screen of at most 6 x 5: frames of the whole screen and
// smaller ones at offsets, repeated frames, transparent keys used, unused and covering the
// whole frame, every disposal, delays from 0 to 65535 and none, local tables, interlacing,
// background indexes inside and past the global table, tables that repeat colours.
Bytes CraftedGif(uint32_t seed) {
    Dice dice(seed);
    const int width = 1 + dice.Below(6), height = 1 + dice.Below(5);
    const int globalBits = dice.Chance(10) ? 0 : 1 + dice.Below(3);
    GifBytes gif;
    gif.Text("GIF89a").Word(width).Word(height);
    gif.Raw({globalBits ? 0xF0 | (globalBits - 1) : 0, dice.Below((1 << globalBits) + 2), 0});
    if (globalBits) gif.Raw(ColourTable(dice, globalBits));
    if (dice.Chance(30)) gif.Raw({0x21, 0xFF, 11}).Text("NETSCAPE2.0").Raw({3, 1, 0, 0, 0});
    const int frames = 1 + dice.Below(5);
    CraftedFrame previous{};
    for (int i = 0; i < frames; ++i) {
        CraftedFrame frame = i > 0 && dice.Chance(25) ? previous : NewFrame(dice, width, height, globalBits);
        WriteFrame(gif, frame);
        previous = frame;
    }
    return gif.Trailer().b;
}

std::string Difference(const Screens& before, const Screens& after) {
    for (auto [b, a, what] : {std::tuple{&before.onBackground, &after.onBackground, "restoring the background colour"},
                              std::tuple{&before.onUnderlay, &after.onUnderlay, "restoring the underlay"}}) {
        if (*b == *a) continue;
        std::string text = std::string(what) + ": " + std::to_string(b->size()) + " screens for " +
                           std::to_string(TotalUnits(*b)) + " units became " + std::to_string(a->size()) + " for " +
                           std::to_string(TotalUnits(*a));
        for (size_t i = 0; i < std::min(b->size(), a->size()); ++i)
            if (!((*b)[i] == (*a)[i])) {
                text += ", first at screen " + std::to_string(i) +
                        ((*b)[i].screen == (*a)[i].screen ? " (its time)" : " (its pixels)");
                break;
            }
        return text;
    }
    return "";
}

// What goes wrong when the image in bytes is optimised with options: a changed screen or time,
// no frame left, a save that fails or a reload that shows something else. "" when nothing does.
std::string WhatOptimisingChanges(const Bytes& bytes, TOptimizeSet options) {
    auto image = LoadGif(bytes);
    const Screens before = ScreensOf(*image);
    image->OptimizeFrames(options, crNone);
    if (image->Frames()->ItemCount() == 0) return "no frame left";
    const Screens after = ScreensOf(*image);
    if (std::string d = Difference(before, after); !d.empty()) return d;
    TMemoryStream saved;
    try {
        image->SaveToStream(saved);
    } catch (const std::exception& e) {
        return std::string("the save fails: ") + e.what();
    }
    saved.SetPosition(0);
    TGIFImage reloaded;
    reloaded.LoadFromStream(saved);
    if (std::string d = Difference(after, ScreensOf(reloaded)); !d.empty()) return "after a reload, " + d;
    return "";
}

const TOptimizeSet kOptionSets[] = {osTrimBorders,
                                    osMergeFrames,
                                    osDropRedundant,
                                    osCompactColorMaps,
                                    osTrimBorders | osDropRedundant,
                                    osMergeFrames | osTrimBorders,
                                    osCompactColorMaps | osDropRedundant,
                                    osAllOptimizations};

// Runs every option set over the files, and reports the first few that change, by name.
void ExpectSameAnimations(const std::vector<std::pair<std::string, Bytes>>& files) {
    int failures = 0;
    for (TOptimizeSet options : kOptionSets)
        for (const auto& [name, bytes] : files) {
            const std::string change = WhatOptimisingChanges(bytes, options);
            if (change.empty()) continue;
            if (++failures <= 12) ADD_FAILURE() << name << ", options " << int(options) << ": " << change;
        }
    EXPECT_EQ(failures, 0) << "files and options that change the animation";
}

TEST(GifOptimiseScreens, CraftedAnimationsShowTheSameScreensForTheSameTime) {
    std::vector<std::pair<std::string, Bytes>> files;
    for (uint32_t seed = 1; seed <= 400; ++seed)
        files.emplace_back("crafted " + std::to_string(seed), CraftedGif(seed));
    ExpectSameAnimations(files);
}

TEST(GifOptimiseScreens, AnimationsOfOtherEncodersShowTheSameScreensForTheSameTime) {
    std::vector<std::pair<std::string, Bytes>> files;
    for (const std::string& path : GifFilesIn(GIF_ANIMATIONS_DIR)) files.emplace_back(path, ReadWholeFile(path));
    ASSERT_GE(files.size(), 8u);
    ExpectSameAnimations(files);
}

// --- The model against the library's painter -------------------------------------------------

// What lay under the image: a colour no crafted table holds.
const COLORREF kUnder = RGB(12, 34, 56);

// The screens a threaded painter shows in one pass without waits, read after each frame's paint
// (consecutive equal screens as one).
std::vector<std::vector<int>> PaintedScreens(TGIFImage& image, bool transparent) {
    const int width = image.ScreenWidth(), height = image.ScreenHeight();
    Surface surface(width, height, kUnder, SurfaceKind::ScreenCompatible);
    std::vector<std::vector<int>> screens;
    image.OnFrameDone = [&](TObject*) {
        std::vector<int> screen;
        for (COLORREF c : surface.All()) screen.push_back(static_cast<int>(c & 0xFFFFFF));
        if (screens.empty() || screens.back() != screen) screens.push_back(screen);
    };
    image.SetSpeedPercent(1000000);
    const uint16_t flags = dfThreaded | dfAnimate | (transparent ? dfTransparent : 0);
    if (TGIFPainter* painter = image.StartPainter(nullptr, &surface.Canvas(), flags, RECT{0, 0, width, height}))
        painter->StartPainting();
    const DWORD start = GetTickCount();
    while (!image.Painters()->LockList().empty() && GetTickCount() - start < 5000) {
        image.Painters()->UnlockList();
        if (!CheckSynchronize()) Sleep(1);
    }
    image.Painters()->UnlockList();
    image.OnFrameDone = nullptr;
    return screens;
}

// The model's screens of one pass, with what lay under the image and the window's colour as the
// painter's surface shows them.
std::vector<std::vector<int>> ModelScreens(TGIFImage& image, RestoreTo restore) {
    std::vector<std::vector<int>> screens;
    for (Shown shown : ScreensShown(image, restore, 1)) {
        for (int& c : shown.screen)
            if (c == kUnderlay)
                c = kUnder;
            else if (c == kWindowColour)
                c = static_cast<int>(GetSysColor(COLOR_WINDOW));
        screens.push_back(shown.screen);
    }
    return screens;
}

bool HasKeyedFrame(TGIFImage& image) {
    for (int i = 0; i < image.Frames()->ItemCount(); ++i)
        if (image.Frames()->FrameAt(i)->Transparent()) return true;
    return false;
}

// The model stands for the painter: drawing with transparency, a frame that restores the
// background gives back what lay under the image; without it (for frames without keys, which
// it draws whole) the background colour. Before and after all options, for the crafted files
// and for those of other encoders.
TEST(GifOptimiseScreens, ThePainterShowsTheScreensOfTheModel) {
    int compared = 0;
    for (uint32_t seed = 1; seed <= 120; ++seed) {
        auto image = LoadGif(CraftedGif(seed));
        for (bool optimised : {false, true}) {
            SCOPED_TRACE(testing::Message() << "crafted " << seed << (optimised ? ", optimised" : ""));
            if (optimised) image->OptimizeFrames(osAllOptimizations, crNone);
            EXPECT_EQ(PaintedScreens(*image, true), ModelScreens(*image, RestoreTo::Underlay));
            if (HasKeyedFrame(*image)) continue;
            EXPECT_EQ(PaintedScreens(*image, false), ModelScreens(*image, RestoreTo::BackgroundColour));
            ++compared;
        }
    }
    EXPECT_GT(compared, 40) << "images without keys drawn without transparency";
    for (const std::string& path : GifFilesIn(GIF_ANIMATIONS_DIR)) {
        auto image = LoadGif(ReadWholeFile(path));
        for (bool optimised : {false, true}) {
            SCOPED_TRACE(path + (optimised ? ", optimised" : ""));
            if (optimised) image->OptimizeFrames(osAllOptimizations, crNone);
            EXPECT_EQ(PaintedScreens(*image, true), ModelScreens(*image, RestoreTo::Underlay));
        }
    }
}

}  // namespace
