// What the parts of a GIF image (header, frames, lists, colour tables, extensions) need of the
// image that owns them: where their warnings and progress go, whether the image still lives,
// the lock that guards what painter threads read, and the word that the global colours changed.
// The image implements it; the parts below the picture class know their image through it only.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "classlib/classes.h"
#include "classlib/graphics.h"
#include "classlib/threads.h"
#include "gifimage/giferror.h"

class TGIFImage;

class TGIFOwner {
public:
    // The image itself, for the parts that work with the whole picture.
    virtual TGIFImage* Image() = 0;
    // Each report runs the image's handler, which may free the image: the answer is whether the
    // image still lives, and once it does not the caller touches nothing of it again.
    [[nodiscard]] virtual bool Warn(TObject* sender, uint8_t severity, const std::string& message) = 0;
    [[nodiscard]] virtual bool ReportProgress(TObject* sender, TProgressStage stage, int percent, bool redraw,
                                              const std::string& message) = 0;
    // A reference that expires when the image is freed.
    virtual std::weak_ptr<const char> Life() const = 0;
    // Held by painter threads while they read the frames, and by every change of what they read.
    virtual const std::shared_ptr<TCriticalLock>& FrameLock() const = 0;
    // The global colour table changed: a palette made from it no longer holds.
    virtual void GlobalColorsChanged() = 0;

protected:
    ~TGIFOwner() = default;
};

// What makes a list or an item a part of an image: the image it belongs to (none for a part of
// no image), as the image and as what its parts need of it. Reading either reads nothing of the
// image, which may be gone.
class TGIFPart {
public:
    explicit TGIFPart(TGIFOwner* owner) : owner_(owner), image_(owner ? owner->Image() : nullptr) {}
    TGIFImage* OwnerImage() const { return image_; }
    TGIFOwner* Owner() const { return owner_; }
    // Hands the part to another image, or to none; a frame hands over its parts with itself.
    void SetOwner(TGIFOwner* owner) {
        owner_ = owner;
        image_ = owner ? owner->Image() : nullptr;
    }

private:
    TGIFOwner* owner_;
    TGIFImage* image_;
};

// Ends the running call with the library's abort when a handler has freed the image.
inline void EndIfImageFreed(bool imageLives) {
    if (!imageLives) throw EImageFreed("");
}

// An operation on an image under way on the GUI thread, for its lifetime: a paint, a draw, one
// that reports progress, the making of the whole-image bitmap. What a handler releases of the
// image's bitmaps and palettes meanwhile is freed when the outermost one ends (TGIFImage::Retire).
// Nothing on other threads, and nothing of an image freed meanwhile.
class TImageOperation {
public:
    explicit TImageOperation(TGIFImage* image);
    ~TImageOperation();
    TImageOperation(const TImageOperation&) = delete;
    TImageOperation& operator=(const TImageOperation&) = delete;

private:
    TGIFImage* image_ = nullptr;
    std::weak_ptr<const char> life_;
};

// A new frame lock, known to the handler path (HandlerLockRelease) for as long as it exists, so
// that the path can find every frame lock the calling thread holds.
std::shared_ptr<TCriticalLock> NewFrameLock();

// Holds the frame lock of an image; nothing for a part of no image, which no painter can reach.
class FrameLockHold {
public:
    explicit FrameLockHold(std::shared_ptr<TCriticalLock> lock) : lock_(std::move(lock)) {
        if (lock_) lock_->lock();
    }
    explicit FrameLockHold(const TGIFOwner* owner) : FrameLockHold(owner ? owner->FrameLock() : nullptr) {}
    // Of the image of a part (a frame, a list).
    template <class Part>
        requires requires(const Part& part) { part.Owner(); }
    explicit FrameLockHold(const Part& part) : FrameLockHold(part.Owner()) {}
    ~FrameLockHold() {
        if (lock_) lock_->unlock();
    }
    FrameLockHold(const FrameLockHold&) = delete;
    FrameLockHold& operator=(const FrameLockHold&) = delete;

private:
    std::shared_ptr<TCriticalLock> lock_;
};

// Lets go of every frame lock the calling thread holds, of any image, for its lifetime, and
// takes them back after: around code that runs another image's handlers. Whoever holds a lock
// keeps a share of it, so each outlives a handler that frees its image.
class AllFrameLocksRelease {
public:
    AllFrameLocksRelease();
    ~AllFrameLocksRelease();
    AllFrameLocksRelease(const AllFrameLocksRelease&) = delete;
    AllFrameLocksRelease& operator=(const AllFrameLocksRelease&) = delete;

private:
    void Note(TCriticalLock* lock, int depth);
    template <typename Visit>
    void ForEachReleased(Visit visit) const;

    // A thread holds the locks of few images at once; more go to the overflow.
    static constexpr int kFew = 4;
    std::pair<TCriticalLock*, int> few_[kFew];
    int count_ = 0;
    std::vector<std::pair<TCriticalLock*, int>> more_;
};

// Called when a handler is about to run while the calling thread holds a frame lock other than
// that of the image whose handler it is: a fault of the caller, which had to let go of every lock
// before it ran another image's handlers. Tests make it fail; the lock is let go of all the same.
extern void (*FrameLockHeldAtHandler)();

// What the one way of running handlers (TGIFImage::RunHandler) does with the frame locks: lets
// go of every one the calling thread holds while the handler runs and takes them back after. Its
// own image's lock is let go of as the rule; another one is reported to FrameLockHeldAtHandler.
class HandlerLockRelease {
public:
    explicit HandlerLockRelease(const std::shared_ptr<TCriticalLock>& own);

private:
    // Made first: it reports what the caller holds before anything is let go of.
    struct Check {
        explicit Check(const TCriticalLock* own);
    } check_;
    AllFrameLocksRelease released_;
};
