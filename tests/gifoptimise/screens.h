// A model of what a painter shows of an animation and for how long, written from the rules of
// the format and of the painter's timing, not from the library's drawing: optimisation tests
// compare it before and after an image is rewritten.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "gifimage/colormap.h"
#include "gifimage/extensions.h"
#include "gifimage/gifimage.h"
#include "gifimage/gifstream.h"
#include "gifimage/subimage.h"

// Where a frame that restores the background takes its area back to: the image's background
// colour (a painter drawing without transparency), or what lay under the image (with it).
enum class RestoreTo { BackgroundColour, Underlay };

// Screen values other than colours (colours are 0x00BBGGRR).
inline constexpr int kUnderlay = -1;      // what lay under the image before it was drawn
inline constexpr int kWindowColour = -2;  // the background of an image without a global table
inline constexpr int kNoColour = -3;      // an index outside its table

// One screen and the time it stays, in hundredths of a second as the painter waits them.
struct Shown {
    std::vector<int> screen;
    int units;
    bool operator==(const Shown&) const = default;
};

namespace screens_detail {

inline int ColourOf(const TGIFColorMap& table, int index) {
    if (index < 0 || index >= table.Count()) return kNoColour;
    const TGIFColor& c = table.Entries()[index];
    return c.Red | (c.Green << 8) | (c.Blue << 16);
}

// The header's background: its entry of the global table, entry 0 for an index past the table.
inline int BackgroundOf(TGIFImage& image) {
    const TGIFColorMap& global = *image.GlobalColors();
    if (global.Count() == 0) return kWindowColour;
    const int index = image.Header()->BackgroundIndex();
    return ColourOf(global, index < global.Count() ? index : 0);
}

// The first graphic control extension sets transparency and delay; the last sets the disposal.
inline const TGIFGraphicControlExtension* FirstControl(const TGIFSubImage& frame) {
    for (int i = 0; i < frame.Extensions()->ItemCount(); ++i)
        if (auto* c = dynamic_cast<const TGIFGraphicControlExtension*>(frame.Extensions()->ExtensionAt(i))) return c;
    return nullptr;
}
inline int DisposalOf(const TGIFSubImage& frame) {
    int disposal = 0;
    for (int i = 0; i < frame.Extensions()->ItemCount(); ++i)
        if (auto* c = dynamic_cast<const TGIFGraphicControlExtension*>(frame.Extensions()->ExtensionAt(i)))
            disposal = c->DisposalMethod();
    return disposal;
}

// A delay of 0, or none, is waited as 10 units; any other for at least 3.
inline int UnitsShown(const TGIFGraphicControlExtension* control) {
    const int delay = control ? control->DelayUnits() : 0;
    return delay == 0 ? 10 : std::max(delay, 3);
}

inline void Draw(const TGIFSubImage& frame, const TGIFColorMap& colours, const TGIFGraphicControlExtension* control,
                 int screenWidth, int screenHeight, std::vector<int>& screen) {
    const bool keyed = control && control->IsTransparent();
    for (int y = 0; y < frame.Height(); ++y)
        for (int x = 0; x < frame.Width(); ++x) {
            const int sx = frame.Left() + x, sy = frame.Top() + y;
            if (sx >= screenWidth || sy >= screenHeight) continue;
            const uint8_t index = frame.Pixels()[size_t(y) * frame.Width() + x];
            if (keyed && index == control->TransparentIndex()) continue;
            screen[size_t(sy) * screenWidth + sx] = ColourOf(colours, index);
        }
}

inline void Fill(const TGIFSubImage& frame, int value, int screenWidth, int screenHeight, std::vector<int>& screen) {
    for (int y = frame.Top(); y < std::min(frame.Top() + frame.Height(), screenHeight); ++y)
        for (int x = frame.Left(); x < std::min(frame.Left() + frame.Width(), screenWidth); ++x)
            screen[size_t(y) * screenWidth + x] = value;
}

}  // namespace screens_detail

// The screens an animation shows over two passes (or those asked for; one for a single frame,
// which is not animated and so has no time): each frame drawn over the screen with its transparent index
// left out, shown for its delay, then disposed of (2: its rectangle restored, 3: the screen as
// it was before the frame). A frame without pixels ends a pass. Consecutive equal screens are
// one screen shown for the sum; a single screen shows for good.
inline std::vector<Shown> ScreensShown(TGIFImage& image, RestoreTo restore, int passes = 2) {
    using namespace screens_detail;
    const int width = image.ScreenWidth(), height = image.ScreenHeight();
    const int frames = image.Frames()->ItemCount();
    const int restored = restore == RestoreTo::Underlay ? kUnderlay : BackgroundOf(image);
    std::vector<int> screen(size_t(width) * height, kUnderlay);
    std::vector<Shown> shown;
    for (int pass = 0; pass < (frames > 1 ? passes : 1); ++pass)
        for (int i = 0; i < frames; ++i) {
            TGIFSubImage& frame = *image.Frames()->FrameAt(i);
            const TGIFGraphicControlExtension* control = FirstControl(frame);
            if (frame.IsEmpty()) break;
            const TGIFColorMap& colours = frame.LocalColorMap()->Count() > 0 ? *frame.LocalColorMap()
                                                                             : *image.GlobalColors();
            const std::vector<int> before = screen;
            Draw(frame, colours, control, width, height, screen);
            const int units = frames > 1 ? UnitsShown(control) : 0;
            if (!shown.empty() && shown.back().screen == screen)
                shown.back().units += units;
            else
                shown.push_back({screen, units});
            const int disposal = DisposalOf(frame);
            if (disposal == 2) Fill(frame, restored, width, height, screen);
            if (disposal == 3) screen = before;
        }
    // An animation of one screen shows it for good.
    if (shown.size() == 1) shown[0].units = 0;
    return shown;
}

// The screens an image shows, restoring to its background colour and to what lay under it.
struct Screens {
    std::vector<Shown> onBackground, onUnderlay;
};
inline Screens ScreensOf(TGIFImage& image) {
    return {ScreensShown(image, RestoreTo::BackgroundColour), ScreensShown(image, RestoreTo::Underlay)};
}

// Total time of a list of screens.
inline int TotalUnits(const std::vector<Shown>& shown) {
    int total = 0;
    for (const Shown& s : shown) total += s.units;
    return total;
}
