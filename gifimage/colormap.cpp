/*
 * Holds GIF colour tables of up to 256 red, green, blue triples and keeps their entries in step
 * with the pixels that index them. The base class stores entries in a buffer grown in steps of 32
 * and reads, writes, searches and edits them, holding the owning image's frame lock around each
 * change. SortByUsage asks a subclass to count pixel use and to remap pixels, then reorders the
 * entries to match. The global table serves every frame using it and keeps the header's background
 * index valid; the local table serves one frame.
 */
#include "gifimage/colormap.h"

#include <cstring>

#include "gifimage/extensions.h"
#include "gifimage/gifio.h"
#include "gifimage/gifowner.h"
#include "gifimage/gifstream.h"
#include "gifimage/messages.h"
#include "gifimage/subimage.h"

// Examples: 1 colour gives 1 bit, 2 give 1, 5 give 3 (since 8 >= 5), 256 give 8.
int BitsForColors(int colors) {
    if (colors <= 0) return 0;
    int bits = 1;
    while ((1 << bits) < colors) ++bits;
    return bits;
}

void TGIFColorMap::RemoveAll() {
    const FrameLockHold hold(TableOwner());
    entries_.reset();
    count_ = 0;
    capacity_ = 0;
    sortFlag_ = false;
}

// TColor keeps red in the low byte, then green, then blue: 0x00FF8000 gives Red 0x00, Green 0x80,
// Blue 0xFF.
TGIFColor TGIFColorMap::ColorToTriple(TColor color) {
    const uint32_t value = static_cast<uint32_t>(color);
    return TGIFColor{static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16)};
}

TColor TGIFColorMap::TripleToColor(const TGIFColor& entry) {
    return static_cast<TColor>(entry.Red | (entry.Green << 8) | (entry.Blue << 16));
}

void TGIFColorMap::Reserve(int n) {
    const FrameLockHold hold(TableOwner());
    if (n < capacity_) return;
    // Rounds up to a multiple of 32 above 16 entries, capped at 256: n=17 gives 32, n=100 gives
    // 128, n=250 gives 256.
    int capacity = n <= 16 ? 16 : (n + 31) / 32 * 32;
    if (capacity > 256) capacity = 256;
    std::unique_ptr<TGIFColor[]> entries(new TGIFColor[capacity]());
    // The new buffer is zero-filled, so entries past those copied read as black.
    if (entries_) std::memcpy(entries.get(), entries_.get(), sizeof(TGIFColor) * std::min(capacity_, capacity));
    entries_ = std::move(entries);
    capacity_ = capacity;
}

// Nested calls take the frame lock again through RemoveAll and Reserve while this hold is active.
void TGIFColorMap::ReadTable(TStream& stream, int n) {
    const FrameLockHold hold(TableOwner());
    RemoveAll();
    Reserve(n);
    ReadExact(stream, entries_.get(), 3 * n);
    count_ = n;
}

void TGIFColorMap::WriteTable(TStream& stream) const {
    if (count_ == 0) return;
    stream.WriteBuffer(entries_.get(), 3 * count_);
    // The stream's table size is a power of two, so the gap is filled with black: 5 entries give a
    // depth of 3, so 8 entries are written, 3 of them padding.
    const int padding = (1 << BitDepth()) - count_;
    if (padding > 0) {
        uint8_t black[3 * 256] = {};
        stream.WriteBuffer(black, 3 * padding);
    }
}

int TGIFColorMap::FindColor(TColor color) const {
    const TGIFColor wanted = ColorToTriple(color);
    auto same = [&](int i) {
        const TGIFColor& e = entries_[i];
        return e.Red == wanted.Red && e.Green == wanted.Green && e.Blue == wanted.Blue;
    };
    // A sorted table is scanned from its front, where the most used entries sit; an unsorted one
    // from its back, so with duplicates the latest appended entry is found.
    if (sortFlag_) {
        for (int i = 0; i < count_; ++i)
            if (same(i)) return i;
    } else {
        for (int i = count_ - 1; i >= 0; --i)
            if (same(i)) return i;
    }
    return -1;
}

int TGIFColorMap::AppendColor(TColor color) {
    const FrameLockHold hold(TableOwner());
    // The full 256 entries raise an error rather than growing past what a GIF table can hold.
    if (count_ >= 256) RaiseGIFError(sColorTableOverflow);
    if (count_ == capacity_) Reserve(count_ + 1);
    entries_[count_] = ColorToTriple(color);
    ++count_;
    sortFlag_ = false;
    NotifyChange();
    return count_ - 1;
}

int TGIFColorMap::AppendIfMissing(TColor color) {
    const int index = FindColor(color);
    return index >= 0 ? index : AppendColor(color);
}

void TGIFColorMap::RemoveAt(int index) {
    const FrameLockHold hold(TableOwner());
    if (index < 0 || index >= count_) RaiseGIFError(sInvalidColorIndex);
    --count_;
    // count_ is already decremented, so count_ - index is the number of entries after the removed
    // one: removing index 1 of 5 moves the 3 entries 2..4 down by one.
    std::memmove(&entries_[index], &entries_[index + 1], sizeof(TGIFColor) * (count_ - index));
    sortFlag_ = false;
    NotifyChange();
}

// An index out of range is reported as a warning and falls back to entry 0; only an empty table
// raises.
TColor TGIFColorMap::ColorAt(int index) {
    if (index < 0 || index >= count_) {
        ReportWarning(1, sInvalidColorIndex);
        if (count_ == 0) RaiseGIFError(sColorTableEmpty);
        index = 0;
    }
    return TripleToColor(entries_[index]);
}

void TGIFColorMap::LoadFromPaletteHandle(HPALETTE palette) {
    const FrameLockHold hold(TableOwner());
    RemoveAll();
    PALETTEENTRY entries[256];
    const int n = static_cast<int>(GetPaletteEntries(palette, 0, 256, entries));
    if (n <= 0) return;
    Reserve(n);
    for (int i = 0; i < n; ++i) entries_[i] = TGIFColor{entries[i].peRed, entries[i].peGreen, entries[i].peBlue};
    count_ = n;
    NotifyChange();
}

void TGIFColorMap::LoadFromColorArray(const RGBQUAD* quads, int n) {
    const FrameLockHold hold(TableOwner());
    RemoveAll();
    if (n <= 0) return;
    if (n > 256) n = 256;
    Reserve(n);
    for (int i = 0; i < n; ++i) entries_[i] = TGIFColor{quads[i].rgbRed, quads[i].rgbGreen, quads[i].rgbBlue};
    count_ = n;
    NotifyChange();
}

void TGIFColorMap::LoadFromDIBColors(HDC dc) {
    const FrameLockHold hold(TableOwner());
    RemoveAll();
    std::unique_ptr<RGBQUAD[]> quads(new RGBQUAD[256]());
    const int n = static_cast<int>(GetDIBColorTable(dc, 0, 256, quads.get()));
    LoadFromColorArray(quads.get(), n);
    quads.reset();
    NotifyChange();
}

// Each call builds a new GDI palette from the entries, marked PC_NOCOLLAPSE; none is made for an
// empty table.
HPALETTE TGIFColorMap::MakePaletteHandle() const {
    if (count_ == 0) return nullptr;
    struct {
        WORD version;
        WORD count;
        PALETTEENTRY entries[256];
    } palette;
    palette.version = 0x300;
    palette.count = static_cast<WORD>(count_);
    for (int i = 0; i < count_; ++i)
        palette.entries[i] = PALETTEENTRY{entries_[i].Red, entries_[i].Green, entries_[i].Blue, PC_NOCOLLAPSE};
    return CreatePalette(reinterpret_cast<LOGPALETTE*>(&palette));
}

int TGIFColorMap::BitDepth() const { return BitsForColors(count_); }

// Copies capacity, count, sort flag and entries; a source that is not a colour table goes to
// TPersistent::Assign.
void TGIFColorMap::CopyFrom(const TPersistent& source) {
    if (auto* other = dynamic_cast<const TGIFColorMap*>(&source)) {
        if (other == this) return;
        const FrameLockHold hold(TableOwner());
        RemoveAll();
        capacity_ = other->capacity_;
        count_ = other->count_;
        sortFlag_ = other->sortFlag_;
        if (capacity_ > 0) {
            entries_.reset(new TGIFColor[capacity_]());
            std::memcpy(entries_.get(), other->entries_.get(), sizeof(TGIFColor) * count_);
        }
        NotifyChange();
        return;
    }
    TPersistent::Assign(source);
}

// Returns false only when there are fewer than two entries; otherwise the table is marked sorted
// even when its order was already right.
bool TGIFColorMap::SortByUsage() {
    const FrameLockHold hold(TableOwner());
    if (count_ <= 1) return false;
    sortFlag_ = true;
    ColorUsageTable usage{};
    CountColorUse(usage);
    SortEntries(usage, 0, count_ - 1);
    bool unchanged = true;
    for (int k = 0; k < count_; ++k)
        if (usage[k].Index != static_cast<uint32_t>(k)) unchanged = false;
    if (unchanged) return true;

    // map takes an old position to its new one; indices past Count() map to themselves, so pixels
    // outside the table keep their values.
    IndexMap map;
    for (int k = 0; k < 256; ++k) map[k] = static_cast<uint8_t>(k);
    // usage[k].Index is the old position of the entry now ranked k: with uses {5, 0, 9} the
    // ranking is old 2, old 0, old 1, so map[2]=0, map[0]=1, map[1]=2.
    for (int k = 0; k < count_; ++k) map[usage[k].Index] = static_cast<uint8_t>(k);
    RemapPixels(map);

    std::unique_ptr<TGIFColor[]> old(new TGIFColor[count_]);
    std::memcpy(old.get(), entries_.get(), sizeof(TGIFColor) * count_);
    for (int k = 0; k < count_; ++k) entries_[map[k]] = old[k];
    // Unused entries sort to the end, so the table is cut at the first zero count; in the example
    // above the count drops from 3 to 2.
    for (int k = 0; k < count_; ++k)
        if (usage[k].UseCount == 0) {
            count_ = k;
            break;
        }
    NotifyChange();
    return true;
}

// Quicksort, largest count first; ties land where exactly these steps put them.
void TGIFColorMap::SortEntries(ColorUsageTable& usage, int left, int right) {
    // Hoare partitioning around the middle entry's count; the left part is sorted recursively, and
    // the loop then carries on with the right part.
    int i;
    do {
        i = left;
        int j = right;
        const int32_t pivot = usage[(left + right) / 2].UseCount;
        do {
            while (usage[i].UseCount - pivot > 0) ++i;
            while (usage[j].UseCount - pivot < 0) --j;
            if (i <= j) {
                std::swap(usage[i], usage[j]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (left < j) SortEntries(usage, left, j);
        left = i;
    } while (i < right);
}

// --- Owner-specific behaviour ------------------------------------------------

namespace {
// Pixels whose index lies outside the table are not counted.
void CountPixels(const TGIFSubImage& frame, ColorUsageTable& usage, int count) {
    const uint8_t* p = frame.Pixels();
    for (int32_t n = frame.PixelsSize(); n > 0; --n, ++p)
        if (*p < count) ++usage[*p].UseCount;
}

// A transparent index outside the table keeps its value.
void RemapFrame(TGIFSubImage& frame, const IndexMap& map, int count) {
    frame.RemapPixels(map, count);
    if (frame.Transparent() && frame.GraphicControlExtension()) {
        const uint8_t t = frame.GraphicControlExtension()->TransparentIndex();
        if (t < count) frame.GraphicControlExtension()->SetTransparentIndex(map[t]);
    }
}

// Each slot starts with no uses and its own position, which the sort then carries along.
void ResetUsage(ColorUsageTable& usage, int count) {
    for (int i = 0; i < count; ++i) usage[i] = ColorUsage{0, static_cast<uint32_t>(i)};
}

// Whether a frame restores its area to the background once shown: the header's background entry
// is then on the screen, whether or not a pixel uses it.
bool ShowsBackground(const TGIFImageList& frames) {
    for (int i = 0; i < frames.ItemCount(); ++i) {
        const TGIFExtensionList& extensions = *frames.FrameAt(i)->Extensions();
        for (int e = 0; e < extensions.ItemCount(); ++e)
            if (auto* control = dynamic_cast<const TGIFGraphicControlExtension*>(extensions.ExtensionAt(e)))
                if (control->DisposalMethod() == kDisposalRestoreBackground) return true;
    }
    return false;
}
}  // namespace

TGIFGlobalColorMap::~TGIFGlobalColorMap() {
    RemoveAll();
    NotifyChange();
}

const TGIFOwner* TGIFGlobalColorMap::TableOwner() const { return header_ ? header_->Owner() : nullptr; }

void TGIFGlobalColorMap::ReportWarning(int severity, const std::string& message) {
    if (header_ && header_->Owner())
        EndIfImageFreed(header_->Owner()->Warn(this, static_cast<uint8_t>(severity), message));
}

// Only frames whose effective table is this one are counted; a frame with its own table does not
// add to these counts.
void TGIFGlobalColorMap::CountColorUse(ColorUsageTable& usage) {
    ResetUsage(usage, Count());
    if (!frames_) return;
    for (int i = 0; i < frames_->ItemCount(); ++i) {
        TGIFSubImage* frame = frames_->FrameAt(i);
        if (frame->EffectiveColorMap() == this) CountPixels(*frame, usage, Count());
    }
    // The background entry counts as used while a frame shows it, so that sorting keeps it.
    const int background = header_ ? header_->BackgroundIndex() : Count();
    // With no header the background index is taken as Count(), which skips this step.
    if (background < Count() && usage[background].UseCount == 0 && ShowsBackground(*frames_))
        usage[background].UseCount = 1;
}

// The pixels and the transparent index of each frame using this table are remapped, matching the
// frames that CountColorUse counted.
void TGIFGlobalColorMap::RemapPixels(const IndexMap& map) {
    if (!frames_) return;
    for (int i = 0; i < frames_->ItemCount(); ++i) {
        TGIFSubImage* frame = frames_->FrameAt(i);
        if (frame->EffectiveColorMap() == this) RemapFrame(*frame, map, Count());
    }
    // The background keeps its colour.
    if (header_ && header_->BackgroundIndex() < Count()) header_->SetBackgroundIndex(map[header_->BackgroundIndex()]);
}

// With no frames nothing could be counted, so no sort is tried.
bool TGIFGlobalColorMap::Compact() {
    if (!frames_ || frames_->ItemCount() == 0) return false;
    return SortByUsage();
}

void TGIFGlobalColorMap::NotifyChange() {
    if (header_ && header_->Owner()) header_->Owner()->GlobalColorsChanged();
}

TGIFLocalColorMap::~TGIFLocalColorMap() {
    RemoveAll();
    NotifyChange();
}

const TGIFOwner* TGIFLocalColorMap::TableOwner() const { return frame_ ? frame_->Owner() : nullptr; }

void TGIFLocalColorMap::ReportWarning(int severity, const std::string& message) {
    if (!frame_ || !frame_->Owner()) return;
    // The frame is watched across Warn, and Warn's result counts only while the frame still lives
    // after the call.
    const TFrameWatch watch(*frame_);
    EndIfImageFreed(frame_->Owner()->Warn(this, static_cast<uint8_t>(severity), message) && watch.Lives());
}

void TGIFLocalColorMap::CountColorUse(ColorUsageTable& usage) {
    ResetUsage(usage, Count());
    if (frame_) CountPixels(*frame_, usage, Count());
}

void TGIFLocalColorMap::RemapPixels(const IndexMap& map) {
    if (frame_) RemapFrame(*frame_, map, Count());
}

bool TGIFLocalColorMap::Compact() { return SortByUsage(); }

// Setting the frame's palette handle to none detaches it from the entries as they were before the
// change.
void TGIFLocalColorMap::NotifyChange() {
    if (frame_) frame_->SetPaletteHandle(nullptr);
}
