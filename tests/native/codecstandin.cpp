// What the codec core needs of a frame, for the native builds.
#include <cstring>

#include "classlib/streams.h"
#include "gifimage/subimage.h"

TGIFSubImage::TGIFSubImage(int width, int height, bool interlaced, int transparentIndex)
    : width_(width)
    , height_(height)
    , interlaced_(interlaced) {
    if (transparentIndex >= 0) {
        transparent_ = true;
        control_.SetTransparentIndex(static_cast<uint8_t>(transparentIndex));
        graphicControlExtension_ = &control_;
    }
}

TGIFSubImage::~TGIFSubImage() { delete[] pixels_; }

// Exactly the frame's size, so that a write past the last pixel reaches memory the sanitizer
// watches.
void TGIFSubImage::AllocPixels(bool zeroed) {
    delete[] pixels_;
    pixelsSize_ = width_ * height_;
    pixels_ = new uint8_t[static_cast<size_t>(pixelsSize_)];
    if (zeroed) std::memset(pixels_, 0, static_cast<size_t>(pixelsSize_));
}

void TGIFSubImage::ReportWarning(int, const std::string& message) { warnings_.push_back(message); }

std::string IntToStr(long long value) { return std::to_string(value); }
