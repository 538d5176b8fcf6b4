// Every public change of an image or of a frame that a handler can make in the middle of an
// operation, and the list of the picture and frame classes' public members, each with the
// change that exercises it or why it changes nothing a caller holds.
#pragma once
#include <string>
#include <vector>

#include "gifimage/gifimage.h"
#include "gifimage/subimage.h"

// What a handler does to the victim image at the chosen callback. frame is the frame the
// operation works on (nullptr when the image has none); canvas one the image may be drawn on.
struct HandlerChange {
    const char* text;
    void (*apply)(TGIFImage& image, TGIFSubImage* frame, TCanvas& canvas);
    // The image is freed: the caller frees it, apply is not called.
    bool frees = false;
};
const std::vector<HandlerChange>& HandlerChanges();

// A public member function that is not const of TGIFImage, TGIFSubImage or a part their accessors
// hand out for change (TGIFList, TGIFColorMap, TGIFHeader, TGIFGraphicControlExtension), and the change of
// HandlerChanges (by its text) that calls it, or "not a change: " and why.
struct MemberUse {
    const char* owner;
    const char* member;
    const char* use;
};
const std::vector<MemberUse>& MemberUses();

// The public member functions that are not const and not static, constructors and destructors
// left out, of class `owner` as declared in the header at path.
std::vector<std::string> PublicMutatorsDeclared(const std::string& path, const std::string& owner);
