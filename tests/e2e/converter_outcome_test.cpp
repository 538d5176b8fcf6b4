// How a conversion ends, as the user sees it. One that makes no output (the tool missing, an
// input it cannot convert, a run that fails or writes nothing) says so in one message naming the
// output, with Shift also the log that tells why, and leaves the output as it was: an output of
// an earlier conversion is still there, whole, and nothing of the failed run is. One that makes
// its output shows nothing, and the earlier output is gone. Either way the data folder holds
// nothing else afterwards. Through the recorder and through the host's real ffmpeg.
#include "tests/e2e/converter_fixture.h"

#include <algorithm>

namespace {
using conv::ConverterTest;
using conv::Tool;

// Locked: a Flash video that another program holds open without letting anyone read it.
enum class Input { Video, Missing, NotAVideo, Locked };

struct OutcomeCase {
    const char* name;
    Tool tool;
    Input input;
    const char* end;         // how the recorder ends a run that would succeed (ffmpeg-end.txt)
    bool shift;
    const char* logged;      // the tool's words in the log (Shift only)
    bool oldOutput = false;  // an output of an earlier conversion is there
};
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

const char* const kNoSuchFile = "No such file or directory";
const char* const kInvalidData = "Invalid data found when processing input";
const char* const kCalled = "ffmpeg stand-in called with";

const OutcomeCase kOutcomeCases[] = {
    {"missing_input", Tool::Recorder, Input::Missing, "", false, nullptr},
    {"not_a_video", Tool::Recorder, Input::NotAVideo, "", false, nullptr},
    {"missing_input_shift", Tool::Recorder, Input::Missing, "", true, kNoSuchFile},
    {"not_a_video_shift", Tool::Recorder, Input::NotAVideo, "", true, kInvalidData},
    {"missing_input_real_tool", Tool::Bridge, Input::Missing, "", false, nullptr},
    {"not_a_video_real_tool", Tool::Bridge, Input::NotAVideo, "", false, nullptr},
    {"missing_input_real_tool_shift", Tool::Bridge, Input::Missing, "", true, kNoSuchFile},
    {"missing_input_old_output", Tool::Recorder, Input::Missing, "", false, nullptr, true},
    {"missing_input_old_output_shift", Tool::Recorder, Input::Missing, "", true, kNoSuchFile, true},
    {"missing_input_old_output_real_tool", Tool::Bridge, Input::Missing, "", false, nullptr, true},
    {"not_a_video_old_output", Tool::Recorder, Input::NotAVideo, "", false, nullptr, true},
    {"not_a_video_old_output_shift", Tool::Recorder, Input::NotAVideo, "", true, kInvalidData, true},
    {"not_a_video_old_output_real_tool", Tool::Bridge, Input::NotAVideo, "", false, nullptr, true},
    {"locked_input", Tool::Recorder, Input::Locked, "", false, nullptr},
    {"locked_input_old_output", Tool::Recorder, Input::Locked, "", false, nullptr, true},
    {"locked_input_old_output_shift", Tool::Recorder, Input::Locked, "", true, kCalled, true},
    {"tool_missing_old_output", Tool::None, Input::Video, "", false, nullptr, true},
    {"tool_missing_old_output_shift", Tool::None, Input::Video, "", true, nullptr, true},
    {"no_output_written", Tool::Recorder, Input::Video, "no output", false, nullptr},
    {"no_output_written_old_output", Tool::Recorder, Input::Video, "no output", false, nullptr, true},
    {"broken_off", Tool::Recorder, Input::Video, "broken", false, nullptr},
    {"broken_off_old_output", Tool::Recorder, Input::Video, "broken", false, nullptr, true},
    {"broken_off_old_output_shift", Tool::Recorder, Input::Video, "broken", true, kInvalidData, true},
    {"converted_old_output", Tool::Recorder, Input::Video, "", false, nullptr, true},
    {"converted_old_output_shift", Tool::Recorder, Input::Video, "", true, kCalled, true},
    {"converted_old_output_real_tool", Tool::Bridge, Input::Video, "", false, nullptr, true},
};

// Holds a file open, sharing nothing, for its lifetime (or until Release).
struct HeldFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
    explicit HeldFile(const std::string& path) {
        handle = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    ~HeldFile() { Release(); }
    void Release() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
};

std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

class ConverterOutcome : public ConverterTest, public ::testing::WithParamInterface<OutcomeCase> {
protected:
    void SetUp() override {
        ConverterTest::SetUp();
        // The data folder of this case alone: afterwards it shows everything the run left.
        dataDir_ += std::string(GetParam().name) + "\\";
        CreateDirectoryA(dataDir_.c_str(), nullptr);
        for (const std::string& name : conv::FolderEntries(dataDir_)) DeleteFileA((dataDir_ + name).c_str());
    }
};

TEST_P(ConverterOutcome, OutputIsTheNewOneOrAsItWasAndAFailureIsTold) {
    const OutcomeCase& c = GetParam();
    if (c.tool == Tool::Bridge && ui::RunHostCommand("test -x /usr/bin/ffmpeg") != 0)
        GTEST_SKIP() << "the host has no ffmpeg";
    UseTool(c.tool);
    if (*c.end) conv::WriteFile(runDir_ + "ffmpeg-end.txt", c.end);
    std::string input = dataDir_ + "some clip.flv", output = dataDir_ + "some clip.avi",
                log = dataDir_ + "some clip.log";
    const std::string content = c.input == Input::NotAVideo ? "this is no Flash video" : conv::Video();
    const std::string oldOutput = "the output of an earlier conversion";
    if (c.input != Input::Missing) conv::WriteFile(input, content);
    if (c.oldOutput) conv::WriteFile(output, oldOutput);
    HeldFile held(c.input == Input::Locked ? input : "");
    if (c.input == Input::Locked) {
        ASSERT_NE(held.handle, INVALID_HANDLE_VALUE);
    }
    StartDialog(Quoted(input));
    Fields before = CurrentFields();
    ClickConvert(c.shift);
    const bool converted = c.input == Input::Video && c.tool != Tool::None && !*c.end;
    if (converted) {
        ASSERT_TRUE(WaitForConversion(60000));
        EXPECT_FALSE(ui::WaitForMessageBox(program_.pid, 1000).window) << "a conversion that worked shows nothing";
    } else if (c.tool == Tool::None) {
        ExpectErrorBox(conv::kToolMissing);
    } else {
        const bool shown = c.name == std::string("broken_off_old_output_shift");
        ExpectErrorBox(conv::FailedText(output, c.shift ? log : ""), shown ? "Convert-failed" : nullptr);
    }
    EXPECT_TRUE(IsWindowEnabled(dialog_));
    ExpectFields(before);
    held.Release();
    std::vector<std::string> left;
    if (converted) {
        std::string made = conv::ReadFile(output);
        EXPECT_NE(made, oldOutput) << "the old output is still there";
        if (c.tool == Tool::Recorder) {
            EXPECT_EQ(made, "converted by the ffmpeg stand-in\n");
        } else {
            EXPECT_EQ(made.compare(0, 4, "RIFF"), 0) << "no AVI file";
        }
        left.push_back("some clip.avi");
    } else if (c.oldOutput) {
        EXPECT_EQ(conv::ReadFile(output), oldOutput) << "the old output was lost";
        left.push_back("some clip.avi");
    } else {
        EXPECT_FALSE(conv::Exists(output)) << "the failed run left an output";
    }
    if (c.input != Input::Missing) {
        EXPECT_EQ(conv::ReadFile(input), content);
        left.push_back("some clip.flv");
    }
    if (c.tool == Tool::Recorder) {
        EXPECT_EQ(Calls().size(), 1u) << "the tool was started";
        for (const std::string& found : conv::ReadLines(runDir_ + "ffmpeg-found.txt"))
            EXPECT_EQ(found, "new") << "the tool found an output in its way";
    }
    if (c.logged) {
        std::string logged = conv::ReadFile(log);
        EXPECT_NE(logged.find(c.logged), std::string::npos) << "log: " << logged;
        left.push_back("some clip.log");
    } else {
        EXPECT_FALSE(conv::Exists(log));
    }
    EXPECT_EQ(Sorted(conv::FolderEntries(dataDir_)), Sorted(left)) << "the data folder holds something else";
    EXPECT_EQ(Exit(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Runs, ConverterOutcome, ::testing::ValuesIn(kOutcomeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
