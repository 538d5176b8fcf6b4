/*
 * Builds a catalogue of named changes that can be made to a TGIFImage, each a function taking the
 * image, the frame in use (which may be null) and a canvas. MemberUses pairs each listed member of
 * the GIF classes with the name of the change that calls it, or with a reason beginning "not a
 * change". PublicMutatorsDeclared reads a header as text, removes line comments, finds one class
 * body and lists its public non-const, non-static member functions other than constructors,
 * destructors and operators. Both tables are built once as function statics and returned by
 * reference, so callers share the same vectors.
 */
#include "handlerchanges.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <sstream>

#include "gifimage/colormap.h"
#include "gifimage/extensions.h"
#include "gifimage/gifstream.h"
#include "gifimage/settings.h"
#include "tests/gifpaint/paintfixtures.h"

namespace {
// Width and height of every image built here, and of the rectangle that Draw and
// DrawOnPainterThread paint into.
constexpr int kWidth = 4;
constexpr int kHeight = 34;

// An image of two frames of no handlers, the source of the changes that take from another image.
std::unique_ptr<TGIFImage> OtherImage() {
    // The frames are made from kBlue then kGreen, so every FrameAt(1) below takes the frame made
    // from kGreen.
    return Animation(kWidth, kHeight, SolidFrames(kWidth, kHeight, {kBlue, kGreen}));
}

// Loads, through the clipboard's GIF format, a stream of two frames with a stray byte where the
// trailer belongs, which warns.
void ReloadFromClipboardData(TGIFImage& image) {
    // Overwriting the last byte and then appending 0x3B, the GIF trailer byte, leaves the stray
    // 0x99 just before a proper trailer, so the stream is one byte longer than written.
    Bytes bytes = AnimationBytes(kWidth, kHeight, SolidFrames(kWidth, kHeight, {kGreen, kRed}, 2, 1), LoopSetup{0, 0});
    bytes.back() = 0x99;
    bytes.push_back(0x3B);
    // LoadFromClipboardFormat takes an HGLOBAL, so the bytes are first copied into moveable global
    // memory, and the block is unlocked again before it is handed over.
    HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(data), bytes.data(), bytes.size());
    GlobalUnlock(data);
    // The handle stays owned by this function: it is freed on the throwing path and then rethrown,
    // and freed again on the normal path, so a load that throws does not leave the block
    // allocated.
    try {
        image.LoadFromClipboardFormat(GIFClipboardFormat, data, nullptr);
    } catch (...) {
        GlobalFree(data);
        throw;
    }
    GlobalFree(data);
}

// IndexOf turns the frame pointer into the position that RemoveAt needs; with no frame in use the
// list is left as it is.
void RemoveFrame(TGIFImage& image, TGIFSubImage* frame, TCanvas&) {
    if (frame) image.Frames()->RemoveAt(image.Frames()->IndexOf(frame));
}

// The image's cached bitmap is released even when there is no frame; with a frame, its bitmap and
// mask are released and then a bitmap is allocated again, so the frame ends with a fresh cache
// rather than none.
void ReleaseCaches(TGIFImage& image, TGIFSubImage* frame, TCanvas&) {
    image.ReleaseBitmap();
    if (!frame) return;
    frame->ReleaseBitmap();
    frame->ReleaseMask();
    frame->AllocBitmap();
}

// Every size grows by one, and FitScreenToFrames then works out the screen again from the frames,
// so the screen size can change twice in one call.
void ChangeScreenSize(TGIFImage& image, TGIFSubImage*, TCanvas&) {
    image.SetScreenWidth(image.ScreenWidth() + 1);
    image.SetScreenHeight(image.ScreenHeight() + 1);
    image.SetWidth(image.Width() + 1);
    image.SetHeight(image.Height() + 1);
    image.FitScreenToFrames();
}

void StopPainters(TGIFImage& image, TGIFSubImage*, TCanvas&) {
    // StopAllPainters runs only when StopOwnPainter returns true, and its own result is thrown
    // away.
    if (image.StopOwnPainter()) static_cast<void>(image.StopAllPainters());
}

void TakeFrameOfOtherImage(TGIFImage& image, TGIFSubImage*, TCanvas&) {
    // The other image is destroyed when this function returns, while the image keeps what
    // AddFrameFrom took from the other image's second frame.
    const std::unique_ptr<TGIFImage> other = OtherImage();
    image.AddFrameFrom(other->Frames()->FrameAt(1));
}

void ImportOtherImage(TGIFImage& image, TGIFSubImage*, TCanvas&) {
    // This is the same as TakeFrameOfOtherImage, but it passes the whole other image rather than
    // one of its frames.
    const std::unique_ptr<TGIFImage> other = OtherImage();
    image.AddFrameFrom(other.get());
}

void AssignOtherImage(TGIFImage& image, TGIFSubImage*, TCanvas&) {
    const std::unique_ptr<TGIFImage> other = OtherImage();
    // The image takes on the other image's content; the other image is then freed on return.
    image.Assign(*other);
}

// Does nothing without a frame in use; otherwise the frame takes on the other image's second frame
// through Assign.
void CopyFrameOver(TGIFImage&, TGIFSubImage* frame, TCanvas&) {
    if (!frame) return;
    const std::unique_ptr<TGIFImage> other = OtherImage();
    frame->Assign(*other->Frames()->FrameAt(1));
}

// Does nothing without a frame in use; otherwise the whole two-frame image is copied into this one
// frame.
void ImportOtherImageIntoFrame(TGIFImage&, TGIFSubImage* frame, TCanvas&) {
    if (!frame) return;
    const std::unique_ptr<TGIFImage> other = OtherImage();
    frame->CopyFrom(*other);
}

// Asks for every optimisation with no colour reduction (crNone).
void Optimise(TGIFImage& image, TGIFSubImage*, TCanvas&) { image.OptimizeFrames(osAllOptimizations, crNone); }

// Each call flips the settings instead of setting fixed values. The XOR toggles the three draw
// flags, so calling it twice restores them. Compression 1 - c swaps 0 and 1, and the uint8_t cast
// turns a 2 into 255. The priority XOR flips the low bit, so 2 becomes 3.
void ChangeSettings(TGIFImage& image, TGIFSubImage*, TCanvas&) {
    image.SetDrawFlags(image.DrawFlags() ^ (dfTransparent | dfDither | dfTile));
    image.SetSpeedPercent(image.SpeedPercent() + 1);
    // The index grows by one on every call, whatever the frame count.
    image.SetCurrentFrameIndex(image.CurrentFrameIndex() + 1);
    image.SetBackgroundOverride(RGB(9, 8, 7));
    image.SetCompression(static_cast<uint8_t>(1 - image.Compression()));
    image.SetPainterPriority(static_cast<uint8_t>(image.PainterPriority() ^ 1));
    image.SetReductionMethod(crGrayScale);
    image.SetReductionBits(4);
    image.SetDitherMode(dkStucki);
}

void MoveFrame(TGIFImage&, TGIFSubImage* frame, TCanvas&) {
    if (!frame) return;
    // This moves the frame to (1, 1) and widens it by one. The next two lines then write the left
    // and height fields one at a time instead of going through ApplyBounds.
    frame->ApplyBounds(1, 1, frame->Width() + 1, frame->Height());
    frame->SetBoundsField(kBoundsLeft, 0);
    // For a 4 by 34 frame, the width is 5 after the first ApplyBounds and the height is 35 after
    // this line, so the last call makes it 2 by 32. std::max keeps each side at least 1 for small
    // frames.
    frame->SetBoundsField(kBoundsHeight, frame->Height() + 1);
    // Narrower and shorter than it was: rows read at the old size would run past the new buffer.
    frame->ApplyBounds(0, 0, std::max(1, frame->Width() - 3), std::max(1, frame->Height() - 3));
}

// The image-level steps run with or without a frame: a colour is appended, GlobalColorsChanged is
// called, a halftone palette handle is set, and then the palette is set to null.
void EditColours(TGIFImage& image, TGIFSubImage* frame, TCanvas&) {
    image.GlobalColors()->AppendColor(RGB(1, 2, 3));
    image.GlobalColorsChanged();
    image.SetPaletteHandle(CreateHalftonePalette(nullptr));
    image.SetPalette(nullptr);
    if (!frame) return;
    // The frame's local table becomes a copy of the global table, which now includes the appended
    // colour.
    frame->LocalColorMap()->CopyFrom(*image.GlobalColors());
    frame->SetPaletteHandle(nullptr);
    // An empty frame has no pixels to write, so the pixel steps below are skipped.
    if (frame->IsEmpty()) return;
    frame->SetPixelAt(0, 0, kBlue);
    // The buffer holds PixelsSize() bytes, all equal to kRed, and replaces the frame's whole pixel
    // array in one call.
    std::vector<uint8_t> indexes(static_cast<size_t>(frame->PixelsSize()), kRed);
    frame->SetPixels(indexes.data(), indexes.size());
    IndexMap map{};
    // The map starts as the identity (entry i holds i), and then the kRed and kGreen entries are
    // swapped, so every other index maps to itself.
    std::iota(map.begin(), map.end(), 0);
    std::swap(map[kRed], map[kGreen]);
    frame->RemapPixels(map, 4);
}

void TrimAndMerge(TGIFImage& image, TGIFSubImage* frame, TCanvas&) {
    if (!frame) return;
    // Does nothing without a frame in use; otherwise the borders are trimmed before the merge.
    frame->TrimBorders();
    TGIFSubImage* first = image.Frames()->FrameAt(0);
    // When the frame in use is the first frame, the merge is skipped, so a frame is never merged
    // with itself.
    if (first != frame) frame->MergeFrom(first);
}

void ResetFrame(TGIFImage&, TGIFSubImage* frame, TCanvas&) {
    if (frame) frame->ResetFrame();
}

// The pixel buffer goes through two cycles: first it is released and allocated, then the buffer is
// handed out through GiveUpPixels and freed here. The frame therefore has to allocate once more at
// the end so that it does not finish without pixels.
void ReleasePixels(TGIFImage&, TGIFSubImage* frame, TCanvas&) {
    if (!frame) return;
    frame->ReleasePixels();
    frame->AllocPixels();
    // GiveUpPixels writes the buffer's size into this variable; the size is not used afterwards.
    uint32_t size = 0;
    FreePixelBuffer(frame->GiveUpPixels(size));
    frame->AllocPixels();
}

// The frame reads the image block of another image's frame (its descriptor and pixel data).
void ReloadFrame(TGIFImage&, TGIFSubImage* frame, TCanvas&) {
    if (!frame) return;
    const std::unique_ptr<TGIFImage> other = OtherImage();
    // The other frame's image block is written into memory and read back into the frame in use.
    TMemoryStream stream;
    other->Frames()->FrameAt(1)->SaveToStream(stream);
    // The stream is rewound to the start; without this, LoadFromStream would start reading at the
    // end of what was just written.
    stream.SetPosition(0);
    frame->LoadFromStream(stream);
}

void Draw(TGIFImage& image, TGIFSubImage* frame, TCanvas& canvas) {
    const RECT rect{0, 0, kWidth, kHeight};
    // The speed is set before any drawing, so all the draws below use it, and it stays set after
    // the call.
    image.SetSpeedPercent(1000);
    image.DrawImage(canvas, rect);
    image.Draw(canvas, rect);
    if (!frame) return;
    // Both frame draws use the same rectangle, with their two flags in opposite order. The painter
    // is only started when there is a frame in use.
    frame->DrawFrame(canvas, rect, true, false);
    frame->StretchDrawFrame(canvas, rect, false, true);
    image.StartPainter(nullptr, &canvas, dfTransparent, rect);
}

// The image's own painter on a thread of its own, which goes on painting into the cached bitmap
// while the operation goes on.
void DrawOnPainterThread(TGIFImage& image, TGIFSubImage*, TCanvas& canvas) {
    // The flags are ORed in rather than toggled, so the painter thread is asked for even when the
    // flags were already set.
    image.SetDrawFlags(image.DrawFlags() | dfAnimate | dfLoop | dfThreaded);
    image.SetSpeedPercent(1000);
    image.DrawImage(canvas, RECT{0, 0, kWidth, kHeight});
}

// The frame's graphic control record changes, then every extension leaves the frame.
void EditAndRemoveExtensions(TGIFImage&, TGIFSubImage* frame, TCanvas&) {
    // Does nothing without a frame in use. A frame without a graphic control extension skips the
    // edits but still has its extensions removed.
    if (!frame) return;
    if (TGIFGraphicControlExtension* control = frame->GraphicControlExtension()) {
        TMemoryStream stream;
        // Round trip: the record is saved, rewound and loaded back into the same object before the
        // setters change it.
        control->SaveToStream(stream);
        stream.SetPosition(0);
        control->LoadFromStream(stream);
        control->SetRecord(control->Record());
        // A delay of 65535 wraps to 0 through the uint16_t cast.
        control->SetDelayUnits(static_cast<uint16_t>(control->DelayUnits() + 1));
        control->SetDisposalMethod(kDisposalRestoreBackground);
        control->SetIsTransparent(!control->IsTransparent());
        control->SetTransparentIndex(1);
    }
    // This also removes the graphic control extension edited above, so `control` must not be used
    // after this line.
    frame->Extensions()->RemoveAll();
}

// The global table sorted, cut by its last entry, read back and reloaded; the frame's own table
// emptied, then loaded from the image's palette and other sources.
void CutColourTables(TGIFImage& image, TGIFSubImage* frame, TCanvas& canvas) {
    TGIFColorMap& global = *image.GlobalColors();
    // The global table is sorted and compacted first, so the entry removed next is the last one
    // after sorting.
    global.SortByUsage();
    global.Compact();
    // A table with one entry or none keeps it; for example, five entries become four.
    if (global.Count() > 1) global.RemoveAt(global.Count() - 1);
    global.Reserve(global.Count() + 8);
    TMemoryStream table;
    // The table is written out and read back with the count it has now, so ReadTable reads as many
    // entries as WriteTable wrote.
    global.WriteTable(table);
    table.SetPosition(0);
    global.ReadTable(table, global.Count());
    IndexMap map{};
    std::iota(map.begin(), map.end(), 0);
    // The identity map sends every index to itself, so only the call is exercised, not a change of
    // values.
    global.RemapPixels(map);
    global.AppendIfMissing(RGB(4, 5, 6));
    if (!frame) return;
    TGIFColorMap& local = *frame->LocalColorMap();
    // The local table is emptied first and then loaded from three sources in turn: the image's
    // palette handle, two fixed colours, and the DIB colours of the canvas's handle.
    local.RemoveAll();
    local.LoadFromPaletteHandle(image.PaletteHandle());
    // RGBQUAD is stored blue, green, red, reserved, so these two entries are pure red and pure
    // green.
    const RGBQUAD quads[2] = {{0, 0, 255, 0}, {0, 255, 0, 0}};
    local.LoadFromColorArray(quads, 2);
    local.LoadFromDIBColors(canvas.Handle());
}

// A new frame joins the list (with room made first), and the last frame leaves it.
void ChangeFrameList(TGIFImage& image, TGIFSubImage*, TCanvas&) {
    // Room is reserved before the new frame is appended, which follows the order given in the
    // comment above.
    image.Frames()->ReserveOneMore();
    image.Frames()->Append(new TGIFSubImage(&image));
    // The last frame is now the one just appended, so this removes and deletes it again.
    TGIFSubImage* last = image.Frames()->FrameAt(image.Frames()->ItemCount() - 1);
    image.Frames()->RemoveItem(last);
    delete last;
    // If the image had no frames before the call, it stops here, because the appended frame is
    // already gone and there is no older last frame to remove.
    if (image.Frames()->ItemCount() == 0) return;
    last = image.Frames()->FrameAt(image.Frames()->ItemCount() - 1);
    image.Frames()->RemoveItem(last);
    delete last;
}

// The header emptied and read back, then its logical screen and background set directly.
void RewriteHeader(TGIFImage& image, TGIFSubImage*, TCanvas&) {
    TGIFHeader& header = *image.Header();
    TMemoryStream stream;
    // The header is saved before ResetFields clears it, and the stream is rewound so
    // LoadFromStream restores what was saved.
    header.SaveToStream(stream);
    header.ResetFields();
    stream.SetPosition(0);
    header.LoadFromStream(stream);
    // Each logical side grows by two on every call.
    header.SetLogicalWidth(header.LogicalWidth() + 2);
    header.SetLogicalHeight(header.LogicalHeight() + 2);
    header.SetBackgroundIndex(1);
    header.SetAspectRatio(49);
    // PackFlags runs after the setters, and BackgroundColor is read last; its result is thrown
    // away.
    header.PackFlags();
    header.BackgroundColor();
}

void MakeCaches(TGIFImage& image, TGIFSubImage* frame, TCanvas&) {
    // Each of these getters is called only for what it builds or caches, and their results are
    // ignored. The bitmap is fetched, released and then allocated again.
    image.CurrentBitmap();
    image.ReleaseBitmap();
    image.AllocBitmap();
    image.PaletteHandle();
    image.Palette();
    image.BackgroundColor();
    if (!frame) return;
    // Does nothing more without a frame in use; with one, its rendered bitmap, mask state, palette
    // handle and both render paths are requested in turn.
    frame->RenderedBitmap();
    frame->IsMasked();
    frame->PaletteHandle();
    frame->RenderDirect();
    frame->RenderDithered();
}

// An image without frames has no version to save (its save raises).
void Save(TGIFImage& image, TGIFSubImage* frame, TCanvas&) {
    TMemoryStream stream;
    if (!image.IsEmpty()) {
        // The image and its embedded form are written into the same stream, and the frame's data
        // later follows in that stream.
        image.SaveToStream(stream);
        image.WriteEmbedded(stream);
    }
    TBitmap bitmap;
    // CopyTo runs even for an empty image, because only the stream save is guarded.
    image.CopyTo(bitmap);
    if (!frame) return;
    // PrepareForSave is called before the frame's own SaveToStream.
    frame->PrepareForSave();
    frame->SaveToStream(stream);
    frame->CopyTo(bitmap);
}
}  // namespace

const std::vector<HandlerChange>& HandlerChanges() {
    // The vector is built on the first call and shared by all later calls. "freed" is the only
    // entry with no function, and the only one that sets the third field; every other entry leaves
    // it at its default.
    static const std::vector<HandlerChange> changes = {
        {"freed", nullptr, true},
        {"emptied", [](TGIFImage& image, TGIFSubImage*, TCanvas&) { image.ClearImage(); }},
        {"reloaded", [](TGIFImage& image, TGIFSubImage*, TCanvas&) { ReloadFromClipboardData(image); }},
        {"lost the frame in use", &RemoveFrame},
        {"released its cached bitmaps", &ReleaseCaches},
        {"changed its screen size", &ChangeScreenSize},
        {"stopped its painters", &StopPainters},
        {"took a frame of another image", &TakeFrameOfOtherImage},
        {"imported another image", &ImportOtherImage},
        {"was assigned another image", &AssignOtherImage},
        {"had the frame in use copied over", &CopyFrameOver},
        {"had another image imported into the frame in use", &ImportOtherImageIntoFrame},
        {"was optimised", &Optimise},
        {"changed its settings", &ChangeSettings},
        {"had the frame in use moved and resized", &MoveFrame},
        {"had colours edited", &EditColours},
        {"had the frame in use trimmed and merged", &TrimAndMerge},
        {"had the frame in use reset", &ResetFrame},
        {"had the pixels of the frame in use released", &ReleasePixels},
        {"had the frame in use reloaded", &ReloadFrame},
        {"was drawn", &Draw},
        {"was drawn by its own painter thread", &DrawOnPainterThread},
        {"had the extensions of the frame in use edited and removed", &EditAndRemoveExtensions},
        {"had its colour tables cut and reloaded", &CutColourTables},
        {"gained a frame and lost its last two", &ChangeFrameList},
        {"had its header rewritten", &RewriteHeader},
        {"made its cached objects", &MakeCaches},
        {"was saved", &Save},
    };
    return changes;
}

const std::vector<MemberUse>& MemberUses() {
    // This text is shared by every member whose only effect is to run the image's handlers.
    static const char* const kRunsHandlers = "not a change: runs the image's handlers";
    // Each row is class, member, and then either the exact name of an entry in HandlerChanges or a
    // reason starting with "not a change". A member of one class can point to a change whose
    // function calls it through another class, such as TGIFList RemoveAt under "lost the frame in
    // use".
    static const std::vector<MemberUse> uses = {
        {"TGIFImage", "AddFrameFrom", "imported another image"},
        {"TGIFImage", "AllocBitmap", "made its cached objects"},
        {"TGIFImage", "Assign", "was assigned another image"},
        {"TGIFImage", "BackgroundColor", "made its cached objects"},
        {"TGIFImage", "Changed", "not a change: the picture protocol's change notification, which runs the handlers"},
        {"TGIFImage", "ClearImage", "emptied"},
        {"TGIFImage", "CopyFrom", "was assigned another image"},
        {"TGIFImage", "CopyTo", "was saved"},
        {"TGIFImage", "CurrentBitmap", "made its cached objects"},
        {"TGIFImage", "Draw", "was drawn"},
        {"TGIFImage", "DrawImage", "was drawn"},
        {"TGIFImage", "FitScreenToFrames", "changed its screen size"},
        {"TGIFImage", "GlobalColorsChanged", "had colours edited"},
        {"TGIFImage", "Image", "not a change: answers the image itself"},
        {"TGIFImage", "LoadFromClipboardFormat", "reloaded"},
        {"TGIFImage", "LoadFromNamedResource",
         "not a change of its own: a load through LoadFromStream, as reloaded does"},
        {"TGIFImage", "LoadFromStream", "reloaded"},
        {"TGIFImage", "MarkFrameInWork", "not a change: the library's own note of a render or import under way"},
        {"TGIFImage", "NotifyChanged", kRunsHandlers},
        {"TGIFImage", "OptimizeFrames", "was optimised"},
        {"TGIFImage", "Palette", "made its cached objects"},
        {"TGIFImage", "PaletteHandle", "made its cached objects"},
        {"TGIFImage", "ReadClipboard", "reloaded"},
        {"TGIFImage", "ReleaseBitmap", "released its cached bitmaps"},
        {"TGIFImage", "ReportProgress", kRunsHandlers},
        {"TGIFImage", "ReportWarning", kRunsHandlers},
        {"TGIFImage", "ResetImage", "not a change of its own: ClearImage, as emptied does"},
        {"TGIFImage", "Retire", "not a change: keeps what a release took until the running operation ends"},
        {"TGIFImage", "RunHandler", kRunsHandlers},
        {"TGIFImage", "SaveToClipboardFormat",
         "not a change: writes the clipboard with what SaveToStream and CopyTo give, as was saved does"},
        {"TGIFImage", "SaveToStream", "was saved"},
        {"TGIFImage", "SetBackgroundOverride", "changed its settings"},
        {"TGIFImage", "SetCompression", "changed its settings"},
        {"TGIFImage", "SetCurrentFrameIndex", "changed its settings"},
        {"TGIFImage", "SetDitherMode", "changed its settings"},
        {"TGIFImage", "SetDrawFlags", "changed its settings"},
        {"TGIFImage", "SetHeight", "changed its screen size"},
        {"TGIFImage", "SetPainterPriority", "changed its settings"},
        {"TGIFImage", "SetPalette", "had colours edited"},
        {"TGIFImage", "SetPaletteHandle", "had colours edited"},
        {"TGIFImage", "SetReductionBits", "changed its settings"},
        {"TGIFImage", "SetReductionMethod", "changed its settings"},
        {"TGIFImage", "SetScreenHeight", "changed its screen size"},
        {"TGIFImage", "SetScreenWidth", "changed its screen size"},
        {"TGIFImage", "SetSpeedPercent", "changed its settings"},
        {"TGIFImage", "SetWidth", "changed its screen size"},
        {"TGIFImage", "StartPainter", "was drawn"},
        {"TGIFImage", "StopAllPainters", "stopped its painters"},
        {"TGIFImage", "StopOwnPainter", "stopped its painters"},
        {"TGIFImage", "TakeReservedPixels", "not a change: hands a running load's reserved buffers to its frames"},
        {"TGIFImage", "UnmarkFrameInWork", "not a change: the library's own note of a render or import under way"},
        {"TGIFImage", "Warn", kRunsHandlers},
        {"TGIFImage", "WriteClipboard",
         "not a change: writes the clipboard with what SaveToStream and CopyTo give, as was saved does"},
        {"TGIFImage", "WriteEmbedded", "was saved"},
        {"TGIFSubImage", "AllocBitmap", "released its cached bitmaps"},
        {"TGIFSubImage", "AllocPixels", "had the pixels of the frame in use released"},
        {"TGIFSubImage", "ApplyBounds", "had the frame in use moved and resized"},
        {"TGIFSubImage", "Assign", "had the frame in use copied over"},
        {"TGIFSubImage", "CopyFrame", "had the frame in use copied over"},
        {"TGIFSubImage", "CopyFrom", "had another image imported into the frame in use"},
        {"TGIFSubImage", "CopyTo", "was saved"},
        {"TGIFSubImage", "DecodePixels", "had the frame in use reloaded"},
        {"TGIFSubImage", "DrawFrame", "was drawn"},
        {"TGIFSubImage", "EffectiveColorMap", "not a change: answers the table the frame's pixels index"},
        {"TGIFSubImage", "EnsurePixels", "not a change: makes a buffer for pixels not yet read"},
        {"TGIFSubImage", "ForgetFreedOwner", "not a change: called as the frame's image is freed, which freed does"},
        {"TGIFSubImage", "GiveUpPixels", "had the pixels of the frame in use released"},
        {"TGIFSubImage", "ImportBitmap", "had another image imported into the frame in use"},
        {"TGIFSubImage", "ImportGraphic", "had another image imported into the frame in use"},
        {"TGIFSubImage", "IsMasked", "made its cached objects"},
        {"TGIFSubImage", "LoadFromStream", "had the frame in use reloaded"},
        {"TGIFSubImage", "MergeFrom", "had the frame in use trimmed and merged"},
        {"TGIFSubImage", "NotifyChanged", kRunsHandlers},
        {"TGIFSubImage", "PaletteHandle", "made its cached objects"},
        {"TGIFSubImage", "PixelAt", "not a change: reads a pixel"},
        {"TGIFSubImage", "PrepareForSave", "was saved"},
        {"TGIFSubImage", "ReleaseBitmap", "released its cached bitmaps"},
        {"TGIFSubImage", "ReleaseMask", "released its cached bitmaps"},
        {"TGIFSubImage", "ReleasePixels", "had the pixels of the frame in use released"},
        {"TGIFSubImage", "RemapPixels", "had colours edited"},
        {"TGIFSubImage", "RenderAhead",
         "not a change: a painter thread's render under the frame lock, while no handler runs"},
        {"TGIFSubImage", "RenderDirect", "made its cached objects"},
        {"TGIFSubImage", "RenderDithered", "made its cached objects"},
        {"TGIFSubImage", "RenderedBitmap", "made its cached objects"},
        {"TGIFSubImage", "ReportProgress", kRunsHandlers},
        {"TGIFSubImage", "ResetFrame", "had the frame in use reset"},
        {"TGIFSubImage", "RowAt", "not a change: reads a row"},
        {"TGIFSubImage", "SaveToStream", "was saved"},
        {"TGIFSubImage", "SetBoundsField", "had the frame in use moved and resized"},
        {"TGIFSubImage", "SetOwnerImage", "took a frame of another image"},
        {"TGIFSubImage", "SetPaletteHandle", "had colours edited"},
        {"TGIFSubImage", "SetPixelAt", "had colours edited"},
        {"TGIFSubImage", "SetPixels", "had colours edited"},
        {"TGIFSubImage", "StretchDrawFrame", "was drawn"},
        {"TGIFSubImage", "TrimBorders", "had the frame in use trimmed and merged"},
        {"TGIFSubImage", "WritePixelData", "was saved"},
        {"TGIFList", "ReportWarning", kRunsHandlers},
        {"TGIFList", "SaveItems", "not a change: writes the items, as was saved does"},
        {"TGIFList", "LoadItems", "not a change of its own: the block loop of a load, as reloaded runs it"},
        {"TGIFList", "Append", "gained a frame and lost its last two"},
        {"TGIFList", "RemoveAt", "lost the frame in use"},
        {"TGIFList", "RemoveAll", "had the extensions of the frame in use edited and removed"},
        {"TGIFList", "RemoveItem", "gained a frame and lost its last two"},
        {"TGIFList", "ReserveOneMore", "gained a frame and lost its last two"},
        {"TGIFColorMap", "Assign", "not a change of its own: CopyFrom, as had colours edited does"},
        {"TGIFColorMap", "CopyFrom", "had colours edited"},
        {"TGIFColorMap", "ReportWarning", kRunsHandlers},
        {"TGIFColorMap", "CountColorUse", "not a change: counts the pixels of each entry"},
        {"TGIFColorMap", "RemapPixels", "had its colour tables cut and reloaded"},
        {"TGIFColorMap", "Compact", "had its colour tables cut and reloaded"},
        {"TGIFColorMap", "NotifyChange", kRunsHandlers},
        {"TGIFColorMap", "RemoveAll", "had its colour tables cut and reloaded"},
        {"TGIFColorMap", "Reserve", "had its colour tables cut and reloaded"},
        {"TGIFColorMap", "ReadTable", "had its colour tables cut and reloaded"},
        {"TGIFColorMap", "AppendColor", "had colours edited"},
        {"TGIFColorMap", "AppendIfMissing", "had its colour tables cut and reloaded"},
        {"TGIFColorMap", "RemoveAt", "had its colour tables cut and reloaded"},
        {"TGIFColorMap", "ColorAt", "not a change: reads an entry (and warns past the table)"},
        {"TGIFColorMap", "LoadFromPaletteHandle", "had its colour tables cut and reloaded"},
        {"TGIFColorMap", "LoadFromColorArray", "had its colour tables cut and reloaded"},
        {"TGIFColorMap", "LoadFromDIBColors", "had its colour tables cut and reloaded"},
        {"TGIFColorMap", "SortByUsage", "had its colour tables cut and reloaded"},
        {"TGIFGraphicControlExtension", "SaveToStream", "had the extensions of the frame in use edited and removed"},
        {"TGIFGraphicControlExtension", "LoadFromStream", "had the extensions of the frame in use edited and removed"},
        {"TGIFGraphicControlExtension", "SetIsTransparent",
         "had the extensions of the frame in use edited and removed"},
        {"TGIFGraphicControlExtension", "SetDisposalMethod",
         "had the extensions of the frame in use edited and removed"},
        {"TGIFGraphicControlExtension", "SetDelayUnits", "had the extensions of the frame in use edited and removed"},
        {"TGIFGraphicControlExtension", "SetTransparentIndex",
         "had the extensions of the frame in use edited and removed"},
        {"TGIFGraphicControlExtension", "SetRecord", "had the extensions of the frame in use edited and removed"},
        {"TGIFHeader", "Assign", "not a change of its own: CopyFrom, as was assigned another image does"},
        {"TGIFHeader", "CopyFrom", "was assigned another image"},
        {"TGIFHeader", "SaveToStream", "had its header rewritten"},
        {"TGIFHeader", "LoadFromStream", "had its header rewritten"},
        {"TGIFHeader", "ResetFields", "had its header rewritten"},
        {"TGIFHeader", "PackFlags", "had its header rewritten"},
        {"TGIFHeader", "BackgroundColor", "had its header rewritten"},
        {"TGIFHeader", "SetLogicalWidth", "had its header rewritten"},
        {"TGIFHeader", "SetLogicalHeight", "had its header rewritten"},
        {"TGIFHeader", "SetBackgroundIndex", "had its header rewritten"},
        {"TGIFHeader", "SetAspectRatio", "had its header rewritten"},
    };
    return uses;
}

namespace {
// Everything from each "//" up to the newline is dropped, but the newline itself is kept, so "int
// a; // x\nint b;" becomes "int a; \nint b;". Block comments and "//" inside string literals get
// no special handling.
std::string WithoutComments(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "//") == 0) {
            i = text.find('\n', i);
            // A comment with no newline after it ends the text.
            if (i == std::string::npos) break;
        }
        out += text[i];
    }
    return out;
}

// The declarations at the top level of a class body, each with the access it is under; a body
// of an inline function ends its declaration.
std::vector<std::pair<std::string, std::string>> Declarations(const std::string& body) {
    std::vector<std::pair<std::string, std::string>> declarations;
    std::string access = "private", current;
    int depth = 0;
    for (char c : body) {
        if (c == '{') {
            ++depth;
            continue;
        }
        if (c == '}') {
            // Closing a brace that brings the depth back to 1 ends a nested body. For example,
            // "int G() const { return 1; }" is recorded as " int G() const ", and the ';' inside
            // the body is skipped because it is at depth 2.
            if (--depth == 1) {
                declarations.emplace_back(access, current);
                current.clear();
            }
            continue;
        }
        // Text inside nested bodies is dropped; only the text at the class's top level builds
        // declarations.
        if (depth != 1) continue;
        if (c == ';') {
            declarations.emplace_back(access, current);
            current.clear();
            continue;
        }
        current += c;
        // After each character, the text so far is split into words again, and the last word is
        // checked against "public:", "private:" and "protected:". When one matches, the access
        // changes and the label is removed from the declaration.
        std::istringstream words(current);
        std::string word, last;
        while (words >> word) last = word;
        for (const char* label : {"public", "private", "protected"}) {
            if (last == std::string(label) + ":") {
                access = label;
                current.clear();
            }
        }
    }
    return declarations;
}

// The name declared by a member function declaration and whether it is const, static or a
// constructor or destructor; an empty name for anything else.
std::string MutatorName(std::string declaration, const std::string& owner) {
    // A declaration with no '(' (a data member, or the empty text after "};") gives an empty name.
    const size_t open = declaration.find('(');
    if (open == std::string::npos) return "";
    std::string head = declaration.substr(0, open);
    // An '=' before the first '(' marks a data member whose initialiser contains a call, as in
    // "int x = f();", so it is not a function.
    if (head.find('=') != std::string::npos) return "";
    if (head.compare(0, 8, "template") == 0 || head.find("template <") != std::string::npos)
        head = head.substr(head.rfind('>') + 1);
    std::istringstream words(head);
    std::string word, name;
    bool isStatic = false;
    // The last word before '(' is the name; for example, " virtual TGIFImage* Frames" gives
    // "*Frames", and the loop below strips the leading '*'.
    while (words >> word) {
        if (word == "static") isStatic = true;
        name = word;
    }
    while (!name.empty() && (name[0] == '*' || name[0] == '&')) name.erase(0, 1);
    // Static functions, destructors, constructors (a name equal to owner) and operators all give
    // an empty name.
    if (isStatic || name.empty() || name[0] == '~' || name == owner || name.compare(0, 8, "operator") == 0) return "";
    int depth = 0;
    size_t close = open;
    // The scan counts nested parentheses from the first '(' to find the one that closes the
    // parameter list, so a parameter such as "void (*f)(int)" does not end it early.
    for (; close < declaration.size(); ++close) {
        if (declaration[close] == '(') ++depth;
        if (declaration[close] == ')' && --depth == 0) break;
    }
    std::istringstream tail(declaration.substr(close + 1));
    // Only a "const" that comes straight after the parameter list rejects the function; " void
    // F(const T& x)" still gives "F".
    if (tail >> word && word == "const") return "";
    return name;
}
}  // namespace

std::vector<std::string> PublicMutatorsDeclared(const std::string& path, const std::string& owner) {
    // A file that cannot be opened reads as empty text, so the search below fails and an empty
    // list is returned.
    std::ifstream file(path);
    const std::string text = WithoutComments(std::string(std::istreambuf_iterator<char>(file), {}));
    // The trailing space means "class Owner {" and "class Owner : public X {" match, while "class
    // Owner;" does not. Only the first match is used.
    const size_t at = text.find("class " + owner + " ");
    if (at == std::string::npos) return {};
    int depth = 0;
    size_t end = text.find('{', at);
    const size_t begin = end;
    // Braces are counted from the opening '{' until the count returns to zero, so end lands on the
    // brace that closes the class.
    for (; end < text.size(); ++end) {
        if (text[end] == '{') ++depth;
        if (text[end] == '}' && --depth == 0) break;
    }
    std::vector<std::string> names;
    // The substring keeps both outer braces, which Declarations needs so that the class's top
    // level is at depth 1.
    for (const auto& [access, declaration] : Declarations(text.substr(begin, end - begin + 1))) {
        if (access != "public") continue;
        const std::string name = MutatorName(declaration, owner);
        // Overloads share one name, so each name is listed once, in the order it is first
        // declared.
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
}
