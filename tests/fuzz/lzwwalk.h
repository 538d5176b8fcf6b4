// A walk through one frame's LZW data by the library's reading rules, written from those rules
// and nothing else: it follows code widths, entry lengths and sub-blocks, not pixels. It tells
// how many pixels the codes give, what follows the last one, where the data ends, and which of
// the library's own rules for damaged data the walk met. Builds for Windows and natively.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/lzwcodes.h"

namespace lzwwalk {

struct Walk {
    int64_t pixels = 0;               // pixels the codes gave before the data ended (at most the frame's)
    bool endCodeEarly = false;        // an end code came before the last pixel
    bool bitsRanOut = false;          // the data ended before the last pixel
    bool minimumAbove8 = false;       // a minimum code size above 8, read as 8
    bool minimumBelow2 = false;       // a minimum code size of 0 or 1, below any encoder's
    bool oddFirstAfterClear = false;  // the first code after a clear was no character: taken as one
    bool codeBeyondNext = false;      // a code beyond the next entry: the previous string and its first
    bool leftoverBits = false;        // a code finished from the bits left when the terminator came mid-code
    bool circular = false;            // a chain of entries that never reaches a character
    bool ranPast = false;             // the last string ran past the last pixel: nothing more is read
    int codeAfterLast = -1;           // the code read after the last pixel (-1: none could be read)
    bool leftoverAfterLast = false;   // a code after the last pixel came from the bits left
    int endCode = 0;
    size_t end = 0;  // where reading stopped (after the terminator once skipped to it)
};

// data holds the frame's image data from the minimum code size byte on; frame is width * height.
inline Walk WalkFrame(const uint8_t* data, size_t size, int64_t frame) {
    Walk w;
    RuleCodeReader reader(data, size, 0);
    int minCodeSize = 0;
    if (!reader.ReadByte(minCodeSize)) {
        w.bitsRanOut = frame > 0;
        w.end = reader.Position();
        return w;
    }
    w.minimumAbove8 = minCodeSize > 8;
    w.minimumBelow2 = minCodeSize < 2;
    minCodeSize = std::min(minCodeSize, 8);
    const int clear = 1 << minCodeSize, endCode = clear + 1;
    w.endCode = endCode;
    int codeSize = minCodeSize + 1, limit = 2 * clear, next = clear + 2;
    // The first code is a clear, whether the data has one or not.
    bool firstCall = true;
    auto readCode = [&] {
        if (!firstCall) return reader.ReadCode(codeSize);
        firstCall = false;
        return clear;
    };
    // An entry's string is its prefix's string and one character; a chain is followed to a
    // character through the entries as they stand. A code that is not an entry since the last
    // clear (the clear and end codes, codes not defined yet) stands for two characters there.
    std::vector<int> prefix(4096, 0);
    auto defined = [&](int c) { return c >= clear + 2 && c < next; };
    auto stringLength = [&](int c) {
        int n = 1;
        while (c >= clear) {
            if (n > 4096 || (defined(c) && prefix[c] == c)) return -1;
            ++n;
            c = defined(c) ? prefix[c] : 0;
        }
        return n;
    };
    int oldCode = 0;
    auto addEntry = [&](int code) {
        if (next < 4096) {
            prefix[next] = oldCode;
            if (++next >= limit && limit < 4096) {
                limit *= 2;
                ++codeSize;
            }
        }
        oldCode = code;
    };
    while (w.pixels < frame) {
        int code = readCode();
        if (code < 0) {
            w.bitsRanOut = true;
            break;
        }
        if (code == clear) {
            codeSize = minCodeSize + 1, limit = 2 * clear, next = clear + 2;
            do code = readCode();
            while (code == clear);
            if (code < 0) {
                w.bitsRanOut = true;
                break;
            }
            if (code >= clear) w.oddFirstAfterClear = true;
            oldCode = code;
            w.pixels += 1;
            continue;
        }
        if (code == endCode) {
            w.endCodeEarly = true;
            reader.SkipToTerminator();
            break;
        }
        // The next entry, and any code beyond it, stand for the previous string and its first character.
        w.codeBeyondNext |= code > next;
        int length = stringLength(code < next ? code : oldCode);
        if (code >= next && length > 0) ++length;
        if (length <= 0) {
            w.circular = true;
            break;
        }
        addEntry(code);
        w.pixels += length;
    }
    if (w.pixels > frame) {
        w.ranPast = true;
        w.pixels = frame;
    } else if (w.pixels == frame && !w.endCodeEarly && !w.bitsRanOut && !w.circular) {
        const bool leftoverBefore = reader.UsedLeftoverBits();
        w.codeAfterLast = readCode();
        if (w.codeAfterLast == endCode) reader.SkipToTerminator();
        // A clear there reads the first code after it too, as every clear does.
        if (w.codeAfterLast == clear) {
            codeSize = minCodeSize + 1;
            int code;
            do code = readCode();
            while (code == clear);
        }
        w.leftoverAfterLast = !leftoverBefore && reader.UsedLeftoverBits();
    }
    w.leftoverBits = reader.UsedLeftoverBits();
    w.end = std::min(reader.Position(), size);
    return w;
}

// Where the library's own rules for damaged data part from another decoder's (giflib's): in the
// pixels, or only in where the frame's data ends. Each names its rule; "" when none applies.
inline const char* PixelRule(const Walk& w) {
    if (w.minimumAbove8) return "a minimum code size above 8 is read as 8";
    if (w.minimumBelow2)
        return "below a minimum code size of 2 too, codes widen once an entry brings the next one to the limit "
               "(the first code after a clear defines none)";
    if (w.oddFirstAfterClear) return "the first code after a clear is taken as a pixel, whatever it is";
    if (w.codeBeyondNext) return "a code beyond the next entry stands for the previous string and its first character";
    if (w.leftoverBits && !w.leftoverAfterLast)
        return "a code is decoded from the bits left in the buffer when the terminator comes mid-code";
    return "";
}

inline const char* EndRule(const Walk& w) {
    if (w.ranPast) return "a string that runs past the last pixel ends the data: nothing more is read";
    if (w.leftoverAfterLast)
        return "a code is decoded from the bits left in the buffer when the terminator comes mid-code";
    if (w.codeAfterLast != w.endCode)
        return "after the last pixel one more code is read; only an end code skips to the terminator";
    return "";
}

}  // namespace lzwwalk
