/*
 * Decodes and encodes GIFs in memory through giflib. ReadMemory and WriteMemory are giflib's input
 * and output callbacks, reaching a Reader cursor or an output vector through UserData.
 * DecodeStream skips extension records and reads each image's rows in the order RowOrder gives,
 * taking the separator, data and next-block offsets from the cursor's position. DecodeFrame wraps
 * bare frame data in FramePrefix's header and maps the offsets back into that data. EncodeFrame
 * cuts the frame data out of what EncodeFile writes.
 */
#include "tests/fuzz/giflibref.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

namespace giflibref {
namespace {

struct Reader {
    const Bytes* file;
    size_t pos;
};

int ReadMemory(GifFileType* gif, GifByteType* out, int count) {
    auto* r = static_cast<Reader*>(gif->UserData);
    // Clamps the copy to the bytes left, so a read at or past the end returns fewer bytes (zero at
    // the end) and the cursor never passes the file's size.
    const size_t n = std::min<size_t>(static_cast<size_t>(count), r->file->size() - r->pos);
    std::memcpy(out, r->file->data() + r->pos, n);
    r->pos += n;
    return static_cast<int>(n);
}

int WriteMemory(GifFileType* gif, const GifByteType* in, int count) {
    static_cast<Bytes*>(gif->UserData)->insert(static_cast<Bytes*>(gif->UserData)->end(), in, in + count);
    return count;
}

// Little-endian 16-bit, as GIF stores sizes and positions.
void PutWord(Bytes& out, int value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// Header, screen without a colour table, image descriptor: the bytes before a frame's data.
Bytes FramePrefix(int width, int height, bool interlaced) {
    Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    PutWord(out, width);
    PutWord(out, height);
    // A packed byte of 0 means no global colour table; background index and aspect ratio are 0,
    // then 0x2C opens the image descriptor.
    out.insert(out.end(), {0, 0, 0, 0x2C});
    PutWord(out, 0);
    PutWord(out, 0);
    PutWord(out, width);
    PutWord(out, height);
    // 0x40 is the descriptor's interlace flag; no local table follows either way.
    out.push_back(interlaced ? 0x40 : 0);
    return out;
}

// The rows of each interlace pass in the order they are stored.
std::vector<int> RowOrder(int height, bool interlaced) {
    std::vector<int> rows;
    if (!interlaced) {
        for (int y = 0; y < height; ++y) rows.push_back(y);
        return rows;
    }
    // Height 10 interlaced gives rows 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = starts[pass]; y < height; y += steps[pass]) rows.push_back(y);
    return rows;
}

}  // namespace

std::vector<StreamFrame> DecodeStream(const Bytes& file, int64_t maxPixels) {
    std::vector<StreamFrame> frames;
    Reader reader{&file, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, ReadMemory, &error);
    if (!gif) return frames;
    GifRecordType type;
    while (DGifGetRecordType(gif, &type) == GIF_OK && type != TERMINATE_RECORD_TYPE) {
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) != GIF_OK) break;
            while (block)
                if (DGifGetExtensionNext(gif, &block) != GIF_OK) break;
            if (block) break;
            continue;
        }
        // The record's type was read from the separator.
        const size_t separator = reader.pos - 1;
        if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) != GIF_OK) break;
        StreamFrame f;
        f.descriptorStart = separator;
        f.width = gif->Image.Width;
        f.height = gif->Image.Height;
        f.interlaced = gif->Image.Interlace;
        // The descriptor's read takes the minimum code size byte too.
        f.dataStart = reader.pos - 1;
        // Multiplying in 64 bits keeps a 65535 by 65535 frame from overflowing int; such a frame
        // is left out of the list.
        if (int64_t{f.width} * f.height > maxPixels) break;
        f.pixels.assign(static_cast<size_t>(f.width) * f.height, 0);
        // A frame of zero width or height counts as not whole, so no row is read and the stream
        // stops after it.
        f.whole = f.width > 0 && f.height > 0;
        for (int y : RowOrder(f.height, f.interlaced)) {
            if (!f.whole) break;
            // Each row goes to its own y, so pixels come out top to bottom even when interlaced.
            f.whole = DGifGetLine(gif, f.pixels.data() + static_cast<size_t>(y) * f.width, f.width) == GIF_OK;
        }
        f.nextBlock = SkipZeros(file, reader.pos);
        frames.push_back(std::move(f));
        // The stream ends at the first frame not decoded whole; that frame stays in the list.
        if (!frames.back().whole) break;
    }
    DGifCloseFile(gif, &error);
    return frames;
}

Decoded DecodeFrame(const Bytes& data, int width, int height, bool interlaced) {
    Decoded d;
    Bytes file = FramePrefix(width, height, interlaced);
    const size_t dataStart = file.size();
    file.insert(file.end(), data.begin(), data.end());
    const std::vector<StreamFrame> frames = DecodeStream(file);
    if (frames.empty()) return d;
    d.whole = frames[0].whole;
    d.pixels = frames[0].pixels;
    // nextBlock counts from the file's start. FramePrefix takes 6 + 7 + 10 = 23 bytes, so a
    // nextBlock of 40 becomes 17 in data. The max keeps the subtraction from wrapping when the
    // position lies before the data.
    d.nextBlock = SkipZeros(data, std::max(frames[0].nextBlock, dataStart) - dataStart);
    return d;
}

Bytes EncodeFile(const Bytes& pixels, int width, int height, int bitsPerPixel, bool interlaced) {
    Bytes file;
    int error = 0;
    GifFileType* gif = EGifOpen(&file, WriteMemory, &error);
    if (!gif) return {};
    ColorMapObject* map = GifMakeMapObject(1 << bitsPerPixel, nullptr);
    for (int i = 0; map && i < map->ColorCount; ++i) {
        // With bitsPerPixel 2 there are 4 entries: 0, 85, 170, 255. The max avoids dividing by
        // zero for a single entry.
        const auto grey = static_cast<GifByteType>(i * 255 / std::max(map->ColorCount - 1, 1));
        map->Colors[i] = GifColorType{grey, grey, grey};
    }
    bool ok = map && EGifPutScreenDesc(gif, width, height, bitsPerPixel, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, width, height, interlaced, nullptr) == GIF_OK;
    for (int y : RowOrder(height, interlaced)) {
        if (!ok) break;
        ok = EGifPutLine(gif, const_cast<GifPixelType*>(pixels.data()) + static_cast<size_t>(y) * width, width) ==
             GIF_OK;
    }
    // Closing runs even after a failure, so the handle is always released, and a failed close also
    // empties the result.
    ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
    GifFreeMapObject(map);
    return ok ? file : Bytes{};
}

Bytes EncodeFrame(const Bytes& pixels, int width, int height, int bitsPerPixel, bool interlaced) {
    const Bytes file = EncodeFile(pixels, width, height, bitsPerPixel, interlaced);
    // Header, screen and its table, descriptor; then the data up to the trailer.
    const size_t start = 13 + 3 * (size_t{1} << bitsPerPixel) + 10;
    // At least one byte past start is needed so that dropping the trailer leaves a valid range.
    if (file.size() < start + 1) return {};
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(start), file.end() - 1);
}

}  // namespace giflibref
