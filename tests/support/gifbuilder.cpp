/*
 * Appends GIF blocks to the vector b through chained calls, in the order a test writes them into a
 * stream. Nothing is checked, so malformed streams can be built. The free functions load such
 * bytes into a TGIFImage, collect its warnings, or turn a thrown GIFException into its message.
 */
#include "tests/support/gifbuilder.h"
#include "gifimage/giferror.h"

GifBytes& GifBytes::Raw(std::initializer_list<int> bytes) {
    for (int v : bytes) b.push_back(static_cast<uint8_t>(v));
    return *this;
}

GifBytes& GifBytes::Raw(const Bytes& bytes) {
    b.insert(b.end(), bytes.begin(), bytes.end());
    return *this;
}

GifBytes& GifBytes::Text(const std::string& text) {
    b.insert(b.end(), text.begin(), text.end());
    return *this;
}

// Writes a little-endian 16-bit field: 300 gives 0x2C, 0x01.
GifBytes& GifBytes::Word(int value) { return Raw({value & 0xFF, (value >> 8) & 0xFF}); }

GifBytes& GifBytes::Header(int width, int height, int colors, const char* signature) {
    Text(signature).Word(width).Word(height);
    int bits = 0;
    while (colors > 0 && (2 << bits) < colors) ++bits;
    // The packed byte holds the global table flag, the color resolution and the table size,
    // followed by the background index and the aspect ratio. When colors is 0 no table is written.
    Raw({colors > 0 ? 0x80 | 0x70 | bits : 0, 0, 0});
    for (int i = 0; colors > 0 && i < (2 << bits); ++i) Raw({i * 17 & 0xFF, i * 5 & 0xFF, i * 3 & 0xFF});
    return *this;
}

GifBytes& GifBytes::Gce(int packed, int delay, int transparentIndex) {
    Raw({0x21, 0xF9, 4, packed}).Word(delay);
    return Raw({transparentIndex, 0});
}

GifBytes& GifBytes::Descriptor(int left, int top, int width, int height, int packed) {
    Raw({','}).Word(left).Word(top).Word(width).Word(height);
    return Raw({packed});
}

GifBytes& GifBytes::Data(int minCodeSize, const Bytes& packed, int blockSize) {
    Raw({minCodeSize});
    // 600 bytes at blockSize 255 give sub-blocks of 255, 255 and 90. Empty data gives only the
    // code size and the terminator.
    for (size_t done = 0; done < packed.size();) {
        const size_t n = std::min<size_t>(blockSize, packed.size() - done);
        Raw({static_cast<int>(n)});
        b.insert(b.end(), packed.begin() + done, packed.begin() + done + n);
        done += n;
    }
    return Raw({0});
}

GifBytes& GifBytes::Frame(int left, int top, int width, int height, const Bytes& pixels, int minCodeSize, int packed) {
    Descriptor(left, top, width, height, packed);
    // With the interlace bit 0x40 set, rows are reordered before coding, so a decoder that
    // de-interlaces gets the pixels back in order.
    return Data(minCodeSize, EncodeLZW((packed & 0x40) ? Interlace(pixels, width, height) : pixels, minCodeSize));
}

void WarningLog::Attach(TGIFImage& image) {
    // Replaces any handler set before. The lambda keeps this, so the log must outlive the image's
    // use of it.
    image.OnWarningMessage = [this](TObject* sender, uint8_t severity, const std::string& message) {
        entries.emplace_back(sender, severity, message);
    };
}

std::vector<std::string> WarningLog::Messages() const {
    std::vector<std::string> out;
    for (auto& e : entries) out.push_back(std::get<2>(e));
    return out;
}

std::unique_ptr<TGIFImage> LoadGif(const Bytes& bytes, WarningLog* log) {
    auto image = std::make_unique<TGIFImage>();
    if (log) log->Attach(*image);
    auto stream = StreamOf(bytes);
    image->LoadFromStream(*stream);
    return image;
}

std::string GIFErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const GIFException& e) {
        return e.what();
    }
    return "";
}

std::string LoadError(const Bytes& bytes, int64_t* position) {
    TGIFImage image;
    auto stream = StreamOf(bytes);
    std::string message = GIFErrorOf([&] { image.LoadFromStream(*stream); });
    // Read whether or not loading threw, to show where the decoder stopped.
    if (position) *position = stream->Position();
    return message;
}
