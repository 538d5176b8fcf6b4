// The player with movies: command line, drops, View sizes, maximised windows, rejected files.
#include "tests/e2e/player_fixture.h"

using player::MoviePuts;
using player::PlayerTest;
using player::SwfBytes;

namespace {
const char* const kTitle = "Corvelline Flash Player";

class PlayerMovie : public PlayerTest {};
}  // namespace

TEST_F(PlayerMovie, CommandLineMovieSizesTheWindowAndLoadsTheControlInOrder) {
    std::string movie = Fixture("movie.swf", SwfBytes(550, 400, 0x336699));
    Start("\"" + movie + "\"");
    EXPECT_TRUE(WaitForClient(550, 419));
    EXPECT_EQ(Status(), "Frame Size: 550 x 400");
    EXPECT_EQ(Caption(), std::string("movie.swf - ") + kTitle);
    EXPECT_EQ(LogLines({"put "}), MoviePuts("0x336699", movie));
    EXPECT_TRUE(NoMessageBox());
    Screenshot("player-movie");
}

TEST_F(PlayerMovie, ExtensionDecidesWhatIsPlayed) {
    struct Case {
        const char* name;
        bool plays;
    } cases[] = {{"UPPER.SWF", true},
                 {"Mixed.Swf", true},
                 {"movie.swf.txt", false},
                 {"noextension", false},
                 {"dotted.folder\\movie", false}};
    CreateDirectoryA((folder_ + "dotted.folder").c_str(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Fixture(c.name, SwfBytes(200, 100, 0x112233));
        if (c.plays) {
            Start("\"" + path + "\"");
            EXPECT_TRUE(WaitForClient(200, 119));
            EXPECT_EQ(Status(), "Frame Size: 200 x 100");
            EXPECT_TRUE(NoMessageBox());
        } else {
            StartOnly("\"" + path + "\"");  // the file is played while the window is created
            ui::MessageBoxInfo box = ui::WaitForMessageBox(program_.pid, 10000);
            ASSERT_NE(box.window, nullptr);
            EXPECT_EQ(box.caption, kTitle);
            EXPECT_EQ(box.text, "Invalid Flash File!");
            EXPECT_EQ(box.buttons, std::vector<std::string>{"OK"});
            EXPECT_TRUE(ui::MessageBoxShowsIcon(box.window, IDI_ERROR));
            ui::PressButton(box.window, IDOK);
            WaitForMainWindow();
            EXPECT_EQ(Caption(), kTitle);
            EXPECT_TRUE(LogLines({"put "}).empty());
        }
        ui::Kill(program_);
        DeleteFileA(log_.c_str());
    }
}

// Files that are no movie: not a movie's header, and frames of negative width or height
// (a maximum below its minimum), compressed or not. The window stays as it was, and a movie
// played next gets its size and a whole status bar.
TEST_F(PlayerMovie, InvalidHeaderIsRejectedAndNothingChanges) {
    using namespace swftest;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"gif.swf", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"xmax-below-xmin.swf", Fws(Body(Rect(15, 11000, 0, 0, 8000), BackgroundTag(1, 2, 3)))},
        {"ymax-below-ymin.swf", Fws(Body(Rect(15, 0, 11000, 8000, 0), BackgroundTag(1, 2, 3)))},
        {"compressed-inverted.swf", Cws(Body(Rect(15, 11000, 0, 8000, 0), BackgroundTag(1, 2, 3)))},
    };
    Start();
    const SIZE frame = Frame();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SIZE before = Client();
        ASSERT_NO_FATAL_FAILURE(DropExpectingErrorBox(Fixture(c.name, c.bytes), "Invalid SWF File!"));
        EXPECT_EQ(Client().cx, before.cx);
        EXPECT_EQ(Client().cy, before.cy);
        EXPECT_EQ(Caption(), kTitle);
        EXPECT_EQ(Status(), "");
        EXPECT_TRUE(LogLines({"put "}).empty());
    }
    ASSERT_TRUE(player::DropFiles(window_, program_.pid, {Fixture("movie.swf", SwfBytes(550, 400, 0))}));
    EXPECT_TRUE(WaitForClient(550, 419));
    ExpectLaidOut(frame);
}

// A compressed movie whose header states nearly 2 GB and whose body inflates to 8 MB of
// zeros, with a wrong check value: only the start of the body is inflated, so it opens at once as
// the movie it is, and leaves no temporary file.
TEST_F(PlayerMovie, CompressedMovieStatingGigabytesOpensFromItsFirstBytes) {
    std::vector<uint8_t> body = swftest::Body(swftest::Rect(15, 0, 11000, 0, 8000), swftest::BackgroundTag(0x33, 0x66, 0x99));
    body.resize(8 << 20, 0);
    std::vector<uint8_t> packed = swftest::Deflate(body);
    packed.back() ^= 0x01;  // a wrong check value, seen only by a reader that inflates it all
    std::vector<uint8_t> bytes = swftest::Header("CWS", 0x7FFFFFF0u);
    bytes.insert(bytes.end(), packed.begin(), packed.end());
    std::string movie = Fixture("huge.swf", bytes);
    const std::string temp = player::TempFolder();
    Start();
    ASSERT_TRUE(player::DropFiles(window_, program_.pid, {movie}));
    EXPECT_TRUE(WaitForClient(550, 419));
    EXPECT_TRUE(NoMessageBox());
    EXPECT_EQ(Status(), "Frame Size: 550 x 400");
    EXPECT_EQ(LogLines({"put "}), MoviePuts("0x336699", movie));
    for (const char* prefix : {"_$$$_", "_$1$_", "_$2$_"})
        EXPECT_EQ(GetFileAttributesA((temp + prefix + "huge.swf").c_str()), INVALID_FILE_ATTRIBUTES) << prefix;
}

TEST_F(PlayerMovie, MissingMovieEndsInTheDefaultErrorBox) {
    Start();
    ASSERT_NO_FATAL_FAILURE(DropExpectingErrorBox(folder_ + "absent.swf", ""));
    EXPECT_TRUE(IsWindow(window_));
    EXPECT_EQ(Caption(), kTitle);
}

// A compressed movie whose body does not inflate: zlib's words in the error box, and none of
// the files it was unpacked into left in the temporary folder.
TEST_F(PlayerMovie, DamagedCompressedMovieEndsInTheErrorBoxAndLeavesNoTemporaryFile) {
    // A zlib header, then a last block of the reserved type 3.
    std::vector<uint8_t> bytes = swftest::Header("CWS", 100);
    for (uint8_t b : {0x78, 0x9C, 0x07, 0x00, 0x00, 0x00}) bytes.push_back(b);
    std::string movie = Fixture("damaged.swf", bytes);
    const std::string temp = player::TempFolder();
    for (const char* prefix : {"_$$$_", "_$1$_", "_$2$_"}) DeleteFileA((temp + prefix + "damaged.swf").c_str());
    Start();
    ASSERT_NO_FATAL_FAILURE(DropExpectingErrorBox(movie, "invalid block type."));
    for (const char* prefix : {"_$$$_", "_$1$_", "_$2$_"})
        EXPECT_EQ(GetFileAttributesA((temp + prefix + "damaged.swf").c_str()), INVALID_FILE_ATTRIBUTES) << prefix;
    EXPECT_EQ(Caption(), kTitle);
    EXPECT_TRUE(LogLines({"put "}).empty());
}

TEST_F(PlayerMovie, DroppingThreeFilesPlaysTheFirst) {
    std::string first = Fixture("first.swf", SwfBytes(300, 200, 0xFF0000));
    std::string second = Fixture("second.swf", SwfBytes(400, 300, 0x00FF00));
    std::string third = Fixture("third.txt", {'x'});
    Start();
    ASSERT_TRUE(player::DropFiles(window_, program_.pid, {first, second, third}));
    EXPECT_TRUE(WaitForClient(300, 219));
    EXPECT_EQ(Status(), "Frame Size: 300 x 200");
    EXPECT_EQ(Caption(), std::string("first.swf - ") + kTitle);
    EXPECT_EQ(LogLines({"put "}), MoviePuts("0xFF0000", first));
    EXPECT_TRUE(NoMessageBox());
    // The drop handle made in the player's memory was taken; a second drop works the same way.
    ASSERT_TRUE(player::DropFiles(window_, program_.pid, {second}));
    EXPECT_TRUE(WaitForClient(400, 319));
}

TEST_F(PlayerMovie, ViewSizesFollowTheFrame) {
    std::string movie = Fixture("movie.swf", SwfBytes(250, 150, 0));
    Start();
    Menu({"View", "Double Size"});  // nothing played yet: from 320 x 240
    EXPECT_TRUE(WaitForClient(640, 499));
    Menu({"View", "Original Size"});
    EXPECT_TRUE(WaitForClient(320, 259));
    ASSERT_TRUE(player::DropFiles(window_, program_.pid, {movie}));
    EXPECT_TRUE(WaitForClient(250, 169));
    Menu({"View", "Double Size"});
    EXPECT_TRUE(WaitForClient(500, 319));
    Menu({"View", "Original Size"});
    EXPECT_TRUE(WaitForClient(250, 169));
    EXPECT_TRUE(LogLines({"call "}).empty()) << "no requests in movie mode";
}

// Sizes the window cannot take (narrower than the smallest window, larger than the screen)
// leave every later size exact: the next movie or View command gives its client area, with the
// menu bar on one line and the status bar whole.
TEST_F(PlayerMovie, WindowFollowsTheFrameAfterSizesItCannotTake) {
    const player::SizeRun runs[] = {
        {"700 x 500, Ctrl+2 twice, Ctrl+1",
         {{700, 500, nullptr, 700, 519}, {0, 0, "ctrl+2", 0, 0}, {0, 0, "ctrl+2", 0, 0}, {0, 0, "ctrl+1", 700, 519}}},
        {"16 x 16 twice, then 200 x 150",
         {{16, 16, nullptr, 0, 0}, {16, 16, nullptr, 0, 0}, {200, 150, nullptr, 200, 169}}},
        {"larger than the screen twice, then 200 x 150",
         {{2000, 1500, nullptr, 0, 0}, {2000, 1500, nullptr, 0, 0}, {200, 150, nullptr, 200, 169}}},
    };
    for (const player::SizeRun& run : runs) {
        RunSizes(run, false);
        Screenshot("player-sizes-" + std::to_string(&run - runs));
        ui::Kill(program_);
        DeleteFileA(log_.c_str());
    }
}

// A movie larger than the screen, or one that would reach past the screen from where the
// window stands, keeps the window within the work area of its monitor: moved into it, and no
// larger than it. A movie that fits gets its size exactly.
TEST_F(PlayerMovie, WindowStaysWithinTheWorkArea) {
    struct Case {
        const char* name;
        int width, height;
        POINT from;  // where the window stands before the movie is dropped
        bool fits;   // the window can take the movie's size
    } cases[] = {
        {"4000 x 3000", 4000, 3000, {100, 100}, false},
        {"wider than the screen", 3000, 200, {100, 100}, false},
        {"taller than the screen", 300, 2500, {100, 100}, false},
        {"700 x 500 from the bottom right", 700, 500, {1000, 800}, true},
        {"700 x 500 from above and left of the screen", 700, 500, {-300, -200}, true},
    };
    Start();
    const SIZE frame = Frame();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetWindowPos(window_, nullptr, c.from.x, c.from.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        ui::Pause(300);
        std::string movie = Fixture(std::to_string(&c - cases) + ".swf", SwfBytes(c.width, c.height, 0));
        ASSERT_TRUE(player::DropFiles(window_, program_.pid, {movie}));
        ASSERT_TRUE(WaitForLog("put Movie " + movie));
        ui::Pause(500);
        const RECT work = ExpectWithinWorkArea();
        SIZE outer = ui::WindowSize(window_);
        if (c.fits) {
            EXPECT_EQ(Client().cx, c.width);
            EXPECT_EQ(Client().cy, c.height + 19);
        } else {
            EXPECT_EQ(outer.cx, std::min<LONG>(c.width + frame.cx, work.right - work.left));
            EXPECT_EQ(outer.cy, std::min<LONG>(c.height + 19 + frame.cy, work.bottom - work.top));
        }
        ExpectLaidOut(frame);
        if (&c == cases) Screenshot("player-larger-than-screen");
    }
    ASSERT_TRUE(player::DropFiles(window_, program_.pid, {Fixture("small.swf", SwfBytes(200, 150, 0))}));
    EXPECT_TRUE(WaitForClient(200, 169));
    ExpectLaidOut(frame);
}

TEST_F(PlayerMovie, NewMovieRestoresAMaximisedWindowButOriginalSizeDoesNot) {
    std::string movie = Fixture("movie.swf", SwfBytes(550, 400, 0x336699));
    Start();
    PostMessageA(window_, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    ui::Pause(500);
    ASSERT_TRUE(IsZoomed(window_));
    ASSERT_TRUE(player::DropFiles(window_, program_.pid, {movie}));
    EXPECT_TRUE(WaitForClient(550, 419));
    EXPECT_FALSE(IsZoomed(window_));
    // The window takes its size before the drop's handler ends: maximise once the movie is set.
    EXPECT_TRUE(WaitForLog("put Movie " + movie));
    PostMessageA(window_, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    ui::Pause(500);
    ASSERT_TRUE(IsZoomed(window_));
    Menu({"View", "Original Size"});
    EXPECT_TRUE(IsZoomed(window_));
}

TEST_F(PlayerMovie, ExitEndsTheProgram) {
    Start();
    Menu({"File", "Exit"});
    DWORD code = 99;
    EXPECT_TRUE(ui::WaitForExit(program_, 10000, &code));
    EXPECT_EQ(code, 0u);
}
