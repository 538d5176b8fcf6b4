// The one field of the graphic control extension the LZW decoder reads, for the native codec builds.
#pragma once
#include <cstdint>

class TGIFGraphicControlExtension {
public:
    uint8_t TransparentIndex() const { return transparentIndex_; }
    void SetTransparentIndex(uint8_t index) { transparentIndex_ = index; }

private:
    uint8_t transparentIndex_ = 0;
};
