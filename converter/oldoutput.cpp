#include "converter/oldoutput.h"

#include <windows.h>

#include <vector>

namespace {
// The name the wide file calls take for a path of any length: the full path behind "\\?\".
std::wstring LongPathName(const std::string& path) {
    DWORD size = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
    std::vector<char> full(size + 1, 0);
    std::string absolute =
        size && GetFullPathNameA(path.c_str(), size + 1, full.data(), nullptr) ? std::string(full.data()) : path;
    int length = MultiByteToWideChar(CP_ACP, 0, absolute.c_str(), -1, nullptr, 0);
    std::vector<wchar_t> wide(length > 0 ? length : 1, L'\0');
    MultiByteToWideChar(CP_ACP, 0, absolute.c_str(), -1, wide.data(), length);
    std::wstring name(wide.data());
    if (name.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + name.substr(2);
    return L"\\\\?\\" + name;
}

std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.rfind(L'\\') + 1); }
std::wstring NameOf(const std::wstring& path) { return path.substr(path.rfind(L'\\') + 1); }

// A folder made anew beside the output, named after the program and its process; empty when
// none can be made.
std::wstring MakeFolderBeside(const std::wstring& output) {
    const std::wstring base = FolderOf(output) + L"~Convert-" + std::to_wstring(GetCurrentProcessId()) + L"-";
    for (int n = 0; n < 100; ++n) {
        std::wstring folder = base + std::to_wstring(n);
        if (CreateDirectoryW(folder.c_str(), nullptr)) return folder + L"\\";
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    return L"";
}
}  // namespace

OldOutput::~OldOutput() {
    if (cleared_) PutBack();
}

bool OldOutput::ClearPath() {
    const DWORD attributes = GetFileAttributesA(output_.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // A path the calls refuse (past their length limit, no access to its folder) may well
        // name a file.
        const DWORD error = GetLastError();
        cleared_ = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    } else if (!(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))) {
        cleared_ = MoveAside();
    }
    return cleared_;
}

bool OldOutput::MoveAside() {
    const std::wstring output = LongPathName(output_);
    folder_ = MakeFolderBeside(output);
    if (folder_.empty()) return false;
    kept_ = folder_ + NameOf(output);
    if (MoveFileExW(output.c_str(), kept_.c_str(), 0)) return true;
    RemoveDirectoryW(folder_.c_str());
    folder_.clear();
    kept_.clear();
    return false;
}

void OldOutput::Discard() {
    cleared_ = false;
    if (kept_.empty()) return;
    DeleteFileW(kept_.c_str());
    RemoveDirectoryW(folder_.c_str());
}

void OldOutput::PutBack() {
    cleared_ = false;
    const std::wstring output = LongPathName(output_);
    DeleteFileW(output.c_str());
    if (kept_.empty()) return;
    // Should the place be taken still (the run's file held open), the old output stays whole
    // in its folder rather than being lost.
    if (MoveFileExW(kept_.c_str(), output.c_str(), MOVEFILE_REPLACE_EXISTING)) RemoveDirectoryW(folder_.c_str());
}
