/*
 * Implements the streams over Windows handles, files, memory and module resources, plus the
 * chunked copy that any stream can use. THandleStream forwards Read, Write and Seek to the file
 * calls on a handle it closes when destroyed; TFileStream opens that handle from a name and mode.
 * TCustomMemoryStream reads and seeks over a block of memory. TMemoryStream owns and grows that
 * block with realloc, while TResourceStream points it at a loaded resource and refuses writes.
 */
#include "classlib/streams.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    // A count of 0 means the whole source from its start, not nothing.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    const int64_t total = count;
    // Copies through one buffer in chunks of at most 0xF000 bytes. A short read or write throws,
    // so a return means all of count was copied.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(count, 0xF000) + 1));
    while (count > 0) {
        int32_t n = static_cast<int32_t>(std::min<int64_t>(count, 0xF000));
        source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        count -= n;
    }
    return total;
}

// --- THandleStream ---------------------------------------------------------

THandleStream::~THandleStream() {
    if (handle_ && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

int32_t THandleStream::Read(void* buffer, int32_t count) {
    DWORD done = 0;
    // Failure and a non-positive count both give 0, which ReadBuffer reports as a read error.
    if (count <= 0 || !ReadFile(handle_, buffer, static_cast<DWORD>(count), &done, nullptr)) return 0;
    return static_cast<int32_t>(done);
}

int32_t THandleStream::Write(const void* buffer, int32_t count) {
    DWORD done = 0;
    if (count <= 0 || !WriteFile(handle_, buffer, static_cast<DWORD>(count), &done, nullptr)) return 0;
    return static_cast<int32_t>(done);
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin) {
    LARGE_INTEGER distance, result;
    distance.QuadPart = offset;
    // origin goes to SetFilePointerEx as its move method; failure gives -1.
    if (!SetFilePointerEx(handle_, distance, &result, static_cast<DWORD>(origin))) return -1;
    return result.QuadPart;
}

void THandleStream::SetSize(int64_t size) {
    // Moves the file pointer to the new end before SetEndOfFile, and the position stays there.
    Seek(size, soBeginning);
    if (!SetEndOfFile(handle_)) RaiseLastOSError();
}

// --- TFileStream -----------------------------------------------------------

namespace {
void* OpenFileHandle(const std::string& name, uint16_t mode) {
    // fmCreate creates or truncates the file, for reading and writing, with no sharing.
    if (mode == fmCreate)
        return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    static const DWORD access[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
    static const DWORD share[] = {FILE_SHARE_READ | FILE_SHARE_WRITE, 0, FILE_SHARE_READ, FILE_SHARE_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE};
    // The low two bits pick the access and bits 4 to 7 pick the sharing, each clamped to its
    // table. Example: mode 0x22 gives read and write access, shared for reading only.
    unsigned accessIndex = std::min(mode & 3u, 2u);
    unsigned shareIndex = std::min((mode & 0xF0u) >> 4, 4u);
    return CreateFileA(name.c_str(), access[accessIndex], share[shareIndex], nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}
}  // namespace

TFileStream::TFileStream(const std::string& fileName, uint16_t mode)
    : THandleStream(OpenFileHandle(fileName, mode))
    , fileName_(fileName) {
    // The system message is taken before anything else can change the last error. The handle is
    // nulled because the destructor closes neither null nor INVALID_HANDLE_VALUE.
    if (handle_ == INVALID_HANDLE_VALUE) {
        std::string reason = SysErrorMessage(GetLastError());
        handle_ = nullptr;
        if (mode == fmCreate) throw EFCreateError("Cannot create file \"" + fileName + "\". " + reason);
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + reason);
    }
}

// --- memory streams --------------------------------------------------------

int32_t TCustomMemoryStream::Read(void* buffer, int32_t count) {
    if (count <= 0 || position_ >= size_) return 0;
    // A read is clamped to what is left; a position at or past the end reads nothing.
    int64_t n = std::min<int64_t>(count, size_ - position_);
    // Single bytes (block introducers and lengths) are most reads of a GIF: no call for them.
    if (n == 1)
        *static_cast<uint8_t*>(buffer) = memory_[position_];
    else
        std::memcpy(buffer, memory_ + position_, static_cast<size_t>(n));
    position_ += n;
    return static_cast<int32_t>(n);
}

int64_t TCustomMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? position_ : size_;
    int64_t target = base + offset;
    // The position is clamped below at 0 but not above the size; a later Write fills the gap with
    // zeros.
    if (target < 0) target = 0;
    position_ = target;
    return position_;
}

void TCustomMemoryStream::SaveToStream(TStream& stream) {
    // Writes the whole content in one call, regardless of the position.
    if (size_ > 0) stream.WriteBuffer(memory_, static_cast<int32_t>(size_));
}

void TCustomMemoryStream::SaveToFile(const std::string& fileName) {
    TFileStream file(fileName, fmCreate);
    SaveToStream(file);
}

TMemoryStream::~TMemoryStream() { std::free(memory_); }

void TMemoryStream::Reserve(int64_t capacity) {
    if (capacity <= capacity_) return;
    // Grows by at least half the current capacity, rounded up to a multiple of 0x2000. Example:
    // capacity 0 and a need of 10000 give 16384.
    int64_t grown = std::max<int64_t>(capacity, capacity_ + capacity_ / 2);
    grown = (grown + 0x1FFF) & ~int64_t(0x1FFF);
    void* memory = std::realloc(memory_, static_cast<size_t>(grown));
    // realloc leaves the old block in place on failure, so the stream keeps its contents.
    if (!memory) throw EOutOfResources("Out of memory while expanding memory stream");
    memory_ = static_cast<uint8_t*>(memory);
    capacity_ = grown;
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
    if (count <= 0) return 0;
    int64_t end = position_ + count;
    if (end > capacity_) Reserve(end);
    // Example: with size 10 and position 15, writing 4 bytes zeroes bytes 10 to 14 and makes the
    // size 19.
    if (position_ > size_) std::memset(memory_ + size_, 0, static_cast<size_t>(position_ - size_));
    std::memcpy(memory_ + position_, buffer, static_cast<size_t>(count));
    position_ = end;
    if (end > size_) size_ = end;
    return count;
}

void TMemoryStream::SetSize(int64_t size) {
    Reserve(size);
    // Shrinking keeps the capacity, and growing zero-fills the new bytes.
    if (size > size_) std::memset(memory_ + size_, 0, static_cast<size_t>(size - size_));
    size_ = size;
    if (position_ > size_) position_ = size_;
}

void TMemoryStream::Clear() {
    std::free(memory_);
    memory_ = nullptr;
    size_ = capacity_ = position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
    // Reads the whole source from its start, whatever its position, and leaves this stream
    // rewound.
    stream.SetPosition(0);
    int64_t count = stream.Size();
    SetSize(count);
    if (count > 0) stream.ReadBuffer(memory_, static_cast<int32_t>(count));
    position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(file);
}

// --- TResourceStream -------------------------------------------------------

TResourceStream::TResourceStream(void* instance, const std::string& name, const char* type) {
    Initialise(instance, name.c_str(), type, name);
}

TResourceStream::TResourceStream(void* instance, int id, const char* type) {
    Initialise(instance, MAKEINTRESOURCEA(id), type, IntToStr(id));
}

void TResourceStream::Initialise(void* instance, const char* name, const char* type, const std::string& shown) {
    HMODULE module = static_cast<HMODULE>(instance);
    HRSRC info = FindResourceA(module, name, type);
    if (!info) throw EResNotFound("Resource " + shown + " not found");
    HGLOBAL data = LoadResource(module, info);
    if (!data) throw EResNotFound("Resource " + shown + " not found");
    // The memory belongs to the module's loaded resource; this stream only points at it.
    SetPointer(LockResource(data), SizeofResource(module, info));
}

int32_t TResourceStream::Write(const void*, int32_t) {
    throw EStreamError("Can't write to a read-only resource stream");
}
