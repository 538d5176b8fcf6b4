// The frame as the LZW decoder sees it, for the native codec builds: its size, interlacing,
// transparency, a pixel buffer of exactly width * height bytes, and the warnings it was given.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "classlib/streams.h"
#include "gifimage/extensions.h"

class TGIFSubImage {
public:
    // transparentIndex < 0: no transparency.
    TGIFSubImage(int width, int height, bool interlaced, int transparentIndex = -1);
    ~TGIFSubImage();
    TGIFSubImage(const TGIFSubImage&) = delete;
    TGIFSubImage& operator=(const TGIFSubImage&) = delete;

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool IsInterlaced() const { return interlaced_; }
    const uint8_t* Pixels() const { return pixels_; }
    int32_t PixelsSize() const { return pixelsSize_; }
    const std::vector<std::string>& Warnings() const { return warnings_; }

    // Reads the frame's image data from the minimum code size byte on (lzwdecoder.cpp).
    void DecodePixels(TStream& stream);
    void ReportWarning(int severity, const std::string& message);

private:
    void AllocPixels(bool zeroed);

    int width_, height_;
    bool interlaced_;
    uint8_t* pixels_ = nullptr;
    int32_t pixelsSize_ = 0;
    bool transparent_ = false;
    TGIFGraphicControlExtension* graphicControlExtension_ = nullptr;
    TGIFGraphicControlExtension control_;
    std::vector<std::string> warnings_;
};
