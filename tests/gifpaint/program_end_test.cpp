// The program may end at any moment while threaded painters run: the helper program
// (program_end_child.cpp) starts painters on an image held by an object of static storage, by a
// form, or by no one, and ends at once. Every run must end cleanly: no fault, no write into a
// freed block, no hang. PROGRAM_END_RUNS sets the runs per holder (default 8); the test prints
// what the runs ended with.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <gtest/gtest.h>

namespace {

constexpr DWORD kRunTimeoutMs = 30000;
constexpr DWORD kHangs = 0xFFFF;

int Runs() {
    const char* text = std::getenv("PROGRAM_END_RUNS");
    return text && *text ? std::atoi(text) : 8;
}

// The helper beside this test program.
std::string ChildPath() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string text(path, length);
    return text.substr(0, text.find_last_of("\\/") + 1) + "gifpaint_end_child.exe";
}

// Runs the helper once, its output into outputFile; its exit status, or kHangs.
DWORD RunChild(const std::string& holder, const std::string& outputFile) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE output = CreateFileA(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(output, INVALID_HANDLE_VALUE);
    HANDLE input = CreateFileA("NUL", GENERIC_READ, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = output;
    std::string command = "\"" + ChildPath() + "\" " + holder;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr,
                                        nullptr, &startup, &process);
    CloseHandle(input);
    CloseHandle(output);
    EXPECT_TRUE(started) << command;
    if (!started) return kHangs;
    DWORD status = kHangs;
    if (WaitForSingleObject(process.hProcess, kRunTimeoutMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &status);
    else
        TerminateProcess(process.hProcess, kHangs);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return status;
}

std::string FirstLine(const std::string& file) {
    char line[512] = "";
    if (FILE* f = std::fopen(file.c_str(), "r")) {
        if (!std::fgets(line, sizeof line, f)) line[0] = 0;
        std::fclose(f);
    }
    return line;
}

const char* StatusName(DWORD status) {
    switch (status) {
    case 0: return "clean";
    case 2: return "did not paint";
    case 3: return "fault";
    case 5: return "freed blocks written";
    case kHangs: return "hung";
    default: return "other end";
    }
}

class ProgramEnd : public testing::TestWithParam<const char*> {};

TEST_P(ProgramEnd, WhilePaintersRunIsClean) {
    const std::string holder = GetParam();
    const std::string outputFile = "program-end-" + holder + ".log";
    std::map<std::string, int> ends;
    std::string firstFault;
    const int runs = Runs();
    for (int run = 0; run < runs; ++run) {
        const DWORD status = RunChild(holder, outputFile);
        ++ends[StatusName(status)];
        if (status != 0 && firstFault.empty())
            firstFault = std::string(StatusName(status)) + " (" + std::to_string(status) +
                         "): " + FirstLine(outputFile);
    }
    std::printf("program end, image held by %s:", holder.c_str());
    for (const auto& [name, count] : ends) std::printf(" %s %d", name.c_str(), count);
    std::printf(" of %d runs\n", runs);
    EXPECT_EQ(ends["clean"], runs) << "first: " << firstFault;
}

INSTANTIATE_TEST_SUITE_P(Holders, ProgramEnd, testing::Values("static", "form", "leaked", "static-exit-in-handler"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
