// A program that starts threaded painters on an image and ends at once, for the tests of the
// program's end (program_end_test.cpp). The argument says who holds the image as the program ends:
//   static  an object of static storage, made before main and freed as the program ends;
//   form    a form of the application, freed with the application's forms;
//   leaked  no one: the image is never freed and its painters still run as the process ends.
//   static-exit-in-handler  as static, but the program ends from inside a painter's handler,
//           once every painter has painted.
// Exit status: 0 for a clean end; 3 for a fault (the poisoning allocator's report); 5 when freed
// blocks were written, checked after every other object of static storage has gone; 2 for a
// bad argument or painters that never painted.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "classlib/forms.h"
#include "paintfixtures.h"
#include "tests/support/freedmemory.h"

namespace {

constexpr int kSide = 48;
constexpr int kPainters = 4;
const uint16_t kEndlessFlags = dfThreaded | dfAnimate | dfLoop | dfLoopEndlessly | dfTransparent;

// Made first and freed last of all objects of static storage: what the program's end wrote into
// freed blocks is known only once everything else has gone.
struct FreedWritesAtTheEnd {
    ~FreedWritesAtTheEnd() {
        const size_t written = FreedBlocksWritten();
        if (written == 0) return;
        std::fprintf(stderr, "freed blocks written: %u\n", static_cast<unsigned>(written));
        std::fflush(stderr);
        _exit(5);
    }
};
__attribute__((init_priority(101))) FreedWritesAtTheEnd freedWritesAtTheEnd;

// An image and the surface its painters draw on; the image goes first.
struct PaintedImage {
    std::unique_ptr<Surface> surface;
    std::unique_ptr<TGIFImage> image;
    void Make() {
        surface = std::make_unique<Surface>(kSide, kSide, kYellow);
        image = Animation(kSide, kSide, SolidFrames(kSide, kSide, {kRed, kGreen, kBlue}, 1, 2), LoopSetup{0, 0});
        image->SetSpeedPercent(1000);
    }
};

// Made before main, freed after what main made on first use.
PaintedImage heldByStatic;
// Whether the program ends from a painter's handler.
bool exitInHandler = false;

class ImageForm : public TForm {
public:
    explicit ImageForm(TComponent* owner) : TForm(owner, "TImageForm", bsSizeable, biSystemMenu) { held.Make(); }
    PaintedImage held;
};

PaintedImage& HeldImage(const char* holder) {
    exitInHandler = std::strcmp(holder, "static-exit-in-handler") == 0;
    if (std::strcmp(holder, "static") == 0 || exitInHandler) {
        heldByStatic.Make();
        return heldByStatic;
    }
    if (std::strcmp(holder, "form") == 0) {
        Application->Initialize();
        ImageForm* form = nullptr;
        Application->CreateForm(form);
        return form->held;
    }
    auto* leaked = new PaintedImage;
    leaked->Make();
    return *leaked;
}

// The painters that have painted a frame. Plain data, which the end leaves as it is: a stop at the
// end may still run a painter's handler.
TObject* paintedBy[kPainters];
int paintedCount;

void NotePainted(TObject* painter) {
    for (int i = 0; i < paintedCount; ++i)
        if (paintedBy[i] == painter) return;
    if (paintedCount < kPainters) paintedBy[paintedCount++] = painter;
    if (exitInHandler && paintedCount == kPainters) std::exit(0);
}

// Starts the painters and waits until each has painted a frame, so that every painter thread
// runs (and none is still starting) when the program ends.
bool StartPainters(PaintedImage& held) {
    held.image->OnFrameDone = NotePainted;
    for (int i = 0; i < kPainters; ++i)
        if (TGIFPainter* painter = held.image->StartPainter(nullptr, &held.surface->Canvas(), kEndlessFlags,
                                                            RECT{0, 0, kSide, kSide}))
            painter->StartPainting();
    return PumpUntil([] { return paintedCount == kPainters; });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || (std::strcmp(argv[1], "static") && std::strcmp(argv[1], "form") &&
                      std::strcmp(argv[1], "leaked") && std::strcmp(argv[1], "static-exit-in-handler")))
        return 2;
    return StartPainters(HeldImage(argv[1])) ? 0 : 2;
}
