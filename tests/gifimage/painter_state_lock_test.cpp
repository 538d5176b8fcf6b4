// What painter threads read of an image (the frame list's storage, the colour tables' entries)
// changes only under the image's frame lock: each change waits while another thread holds it,
// and no accessor hands out a writable pointer into it.
#include <windows.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

#include "classlib/streams.h"
#include "gifimage/colormap.h"
#include "gifimage/extensions.h"
#include "gifimage/gifstream.h"
#include "gifimage/subimage.h"
#include "tests/support/gifbuilder.h"

namespace {

constexpr DWORD kHoldMs = 150;

// Holds an image's frame lock on a thread of its own, as a painter does, for kHoldMs from
// construction; Released() tells whether it has let go since.
class OtherThreadHold {
public:
    explicit OtherThreadHold(TGIFImage& image) : lock_(image.FrameLock()) {
        thread_ = std::thread([this] {
            lock_->lock();
            held_ = true;
            Sleep(kHoldMs);
            released_ = true;
            lock_->unlock();
        });
        while (!held_) Sleep(0);
    }
    ~OtherThreadHold() { thread_.join(); }
    bool Released() const { return released_; }

private:
    std::shared_ptr<TCriticalLock> lock_;
    std::atomic<bool> held_{false};
    std::atomic<bool> released_{false};
    std::thread thread_;
};

// A two-frame image whose list is full (the next item moves its storage); the first frame has a
// loop extension and a graphic control extension, the second none but a local table of four
// colours, used by its pixels, in an order that sorting changes.
std::unique_ptr<TGIFImage> TwoFrames() {
    return LoadGif(GifBytes()
                       .Header(2, 2, 2)
                       .Raw({0x21, 0xFF, 11})
                       .Text("NETSCAPE2.0")
                       .Raw({3, 1, 5, 0, 0})
                       .Gce(0x04, 10, 0)
                       .Frame(0, 0, 2, 2, Bytes{1, 1, 1, 0})
                       .Descriptor(0, 0, 2, 2, 0x81)
                       .Raw({10, 10, 10, 20, 20, 20, 30, 30, 30, 40, 40, 40})
                       .Data(2, EncodeLZW(Bytes{3, 3, 3, 2}, 2))
                       .Trailer()
                       .b);
}

TGIFColorMap& LocalTable(TGIFImage& image) { return *image.Frames()->FrameAt(1)->LocalColorMap(); }

template <class Kind>
Kind& FirstFrameExtension(TGIFImage& image) {
    TGIFExtensionList& extensions = *image.Frames()->FrameAt(0)->Extensions();
    for (int i = 0; i < extensions.ItemCount(); ++i)
        if (auto* found = dynamic_cast<Kind*>(extensions.ExtensionAt(i))) return *found;
    throw std::logic_error("no such extension");
}

// Reads bytes into an extension as a load of its block does.
void LoadExtension(TGIFExtension& extension, const Bytes& bytes) {
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    stream.SetPosition(0);
    extension.LoadFromStream(stream);
}

struct ChangeCase {
    const char* name;
    std::function<void(TGIFImage&)> change;
};
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class PainterStateChange : public testing::TestWithParam<ChangeCase> {};

// What a change makes and must outlive the other thread's hold.
std::unique_ptr<TGIFExtension> madeExtension;

TEST_P(PainterStateChange, WaitsForTheFrameLock) {
    auto image = TwoFrames();
    bool released = false;
    {
        const OtherThreadHold hold(*image);
        GetParam().change(*image);
        released = hold.Released();
    }
    madeExtension.reset();
    EXPECT_TRUE(released) << "changed while another thread held the frame lock";
}

const RGBQUAD kQuads[2] = {{1, 2, 3, 0}, {4, 5, 6, 0}};

INSTANTIATE_TEST_SUITE_P(
    ListAndTables, PainterStateChange,
    testing::Values(
        ChangeCase{"ListReserveOneMore", [](TGIFImage& image) { image.Frames()->ReserveOneMore(); }},
        ChangeCase{"ListAppend", [](TGIFImage& image) { image.Frames()->Append(new TGIFSubImage(&image)); }},
        ChangeCase{"ListRemoveItem",
                   [](TGIFImage& image) {
                       TGIFSubImage* frame = image.Frames()->FrameAt(0);
                       image.Frames()->RemoveItem(frame);
                       delete frame;
                   }},
        ChangeCase{"ListRemoveAt", [](TGIFImage& image) { image.Frames()->RemoveAt(0); }},
        ChangeCase{"ListRemoveAll", [](TGIFImage& image) { image.Frames()->RemoveAll(); }},
        ChangeCase{"GlobalAppendColor", [](TGIFImage& image) { image.GlobalColors()->AppendColor(0x123456); }},
        ChangeCase{"GlobalReserve", [](TGIFImage& image) { image.GlobalColors()->Reserve(200); }},
        ChangeCase{"GlobalRemoveAt", [](TGIFImage& image) { image.GlobalColors()->RemoveAt(0); }},
        ChangeCase{"GlobalRemoveAll", [](TGIFImage& image) { image.GlobalColors()->RemoveAll(); }},
        ChangeCase{"LocalReadTable",
                   [](TGIFImage& image) {
                       TMemoryStream stream;
                       stream.WriteBuffer("\1\2\3\4\5\6", 6);
                       stream.SetPosition(0);
                       LocalTable(image).ReadTable(stream, 2);
                   }},
        ChangeCase{"LocalCopyFrom", [](TGIFImage& image) { LocalTable(image).CopyFrom(*image.GlobalColors()); }},
        ChangeCase{"LocalLoadFromColorArray",
                   [](TGIFImage& image) { LocalTable(image).LoadFromColorArray(kQuads, 2); }},
        ChangeCase{"LocalSortByUsage", [](TGIFImage& image) { LocalTable(image).SortByUsage(); }},
        // Painters read a frame's disposal, delay and transparency, and the loop count.
        ChangeCase{"ControlLoad",
                   [](TGIFImage& image) {
                       LoadExtension(FirstFrameExtension<TGIFGraphicControlExtension>(image),
                                     GifBytes().Gce(0x09, 70, 1).b);
                   }},
        // A control made for a listed frame becomes the frame's control (kept until the hold ends).
        ChangeCase{"ControlMadeForListedFrame",
                   [](TGIFImage& image) {
                       madeExtension = std::make_unique<TGIFGraphicControlExtension>(image.Frames()->FrameAt(1));
                   }},
        ChangeCase{"LoopLoad",
                   [](TGIFImage& image) {
                       Bytes bytes{0x21, 0xFF, 11};
                       for (char c : std::string("NETSCAPE2.0")) bytes.push_back(static_cast<uint8_t>(c));
                       bytes.insert(bytes.end(), {3, 1, 9, 0, 0});
                       LoadExtension(FirstFrameExtension<TGIFAppExtNSLoop>(image), bytes);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// A table's entries change only through its operations: the accessor reads.
TEST(PainterStateAccess, ColorTableEntriesAreReadOnly) {
    EXPECT_TRUE((std::is_same_v<decltype(std::declval<TGIFColorMap&>().Entries()), const TGIFColor*>));
}

}  // namespace
