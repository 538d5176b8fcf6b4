/*
 * Main window hosting the Flash control. A .swf plays directly, sized from its header. A .flv
 * plays through a companion movie, which is sent XML "Play" and "Resize" requests and answers with
 * a "ready" call carrying the video size. The globals FrameWidth, FrameHeight and FlvMode tie the
 * size menu commands and resize handling to whatever is playing. Each sizing sets the client area
 * to the frame plus the status bar, plus the control bar for video, and then clamps the window to
 * its monitor's work area.
 */
#include "player/mainform.h"

#include <algorithm>

#include "routines/association.h"
#include "routines/msgbox.h"
#include "routines/swfinfo.h"
#include "routines/widetext.h"

namespace {
// The frame the sizes come from before any file plays.
constexpr int kDefaultFrameWidth = 320, kDefaultFrameHeight = 240;
// The window's outer size and the control's size as the form is designed.
constexpr int kDesignWidth = 556, kDesignHeight = 471;
constexpr int kDesignFlashWidth = 548, kDesignFlashHeight = 406;
const char* const kTitleSuffix = " - Corvelline Flash Player";
const char* const kCompanionMovie = "fvp.swf";
const char* const kCompanionSkin = "SteelExternalAll.swf";

// The integer held by argument index of a "ready" request: an element with just text.
int ReadyArgument(const TXMLNode& arguments, int index) {
    // Index 0 holds the video width and index 1 its height, as Flash1FlashCall reads them.
    TXMLNode argument = arguments.ChildNode(index);
    if (!argument.IsElement()) throw EXMLDocError("Argument " + std::to_string(index) + " is not an element");
    return StrToInt(WideToAnsi(argument.Text()));
}
}  // namespace

TForm1* Form1 = nullptr;
int FrameWidth = kDefaultFrameWidth;
int FrameHeight = kDefaultFrameHeight;
bool FlvMode = false;

// The path is the single string argument. Escaping keeps characters such as < or & in a file name
// from breaking the request's XML.
std::wstring MakePlayRequest(const std::string& videoPath) {
    return StringToWide("<invoke name=\"Play\" returntype=\"xml\"><arguments><string>" + XmlEscape(videoPath) +
                        "</string></arguments></invoke>");
}

// Both sizes travel as string elements, so 640 and 520 become
// <string>640</string><string>520</string>.
std::wstring MakeResizeRequest(int width, int height) {
    return StringToWide("<invoke name=\"Resize\" returntype=\"xml\"><arguments><string>" + std::to_string(width) +
                        "</string><string>" + std::to_string(height) + "</string></arguments></invoke>");
}

TForm1::TForm1(TComponent* owner) : TForm(owner, "TForm1") {
    Font().SetName("MS Sans Serif");
    Font().SetSize(8);
    SetBounds(100, 100, kDesignWidth, kDesignHeight);
    SetCaption("Corvelline Flash Player");

    Flash1 = new TShockwaveFlash(this, this);
    Flash1->SetBounds(0, 0, kDesignFlashWidth, kDesignFlashHeight);
    Flash1->SetTabOrder(0);
    Flash1->OnFlashCall = [this](TObject* sender, const std::wstring& request) { Flash1FlashCall(sender, request); };
    OpenDialog1 = new TOpenDialog(this);
    OpenDialog1->Filter = "Flash file (*.swf;*.flv)|*.swf;*.flv|Flash movie (*.swf)|*.swf|Flash video (*.flv)|*.flv";
    XML1 = new TXMLDocument(this);
    XML1->DOMVendor = "MSXML";
    BuildMenu();
    StatusBar1 = new TStatusBar(this, this);
    StatusBar1->SetSimplePanel(true);
    AlignControls();

    // The resize handler is attached only after the controls exist and are aligned. FormCreate
    // runs last, so a file named on the command line plays in a fully built window.
    OnResize = [this](TObject* sender) { FormResize(sender); };
    SafeCall([this] { FormCreate(this); });
}

void TForm1::BuildMenu() {
    MainMenu1 = new TMainMenu(this);
    TMenuItem* root = MainMenu1->Items();
    File1 = new TMenuItem(this, root, "File");
    Open1 = new TMenuItem(this, File1, "Open...", 16463);
    new TMenuItem(this, File1, "-");
    Exit1 = new TMenuItem(this, File1, "Exit");
    View1 = new TMenuItem(this, root, "View");
    OriginalSize1 = new TMenuItem(this, View1, "Original Size", 16433);
    DoubleSize1 = new TMenuItem(this, View1, "Double Size", 16434);
    TMenuItem* tools = new TMenuItem(this, root, "Tools");
    Associatewithflvandswf1 = new TMenuItem(this, tools, "Associate with .swf and .flv");
    Help1 = new TMenuItem(this, root, "Help");
    About1 = new TMenuItem(this, Help1, "About");
    Open1->OnClick = [this](TObject* s) { Open1Click(s); };
    Exit1->OnClick = [this](TObject* s) { Exit1Click(s); };
    OriginalSize1->OnClick = [this](TObject* s) { OriginalSize1Click(s); };
    DoubleSize1->OnClick = [this](TObject* s) { DoubleSize1Click(s); };
    Associatewithflvandswf1->OnClick = [this](TObject* s) { Associatewithflvandswf1Click(s); };
    About1->OnClick = [this](TObject* s) { About1Click(s); };
    MainMenu1->Rebuild();
}

void TForm1::AlignControls() {
    // WM_SIZE can arrive while the constructor is still creating controls, and until both exist
    // there is nothing to lay out.
    if (!StatusBar1 || !Flash1) return;
    StatusBar1->AlignToParent();
    int above = ClientHeight() - StatusBar1->Height();
    // The height is clamped at 0, so a client area shorter than the status bar gives the control
    // zero height instead of a negative one.
    Flash1->SetBounds(0, 0, ClientWidth(), above < 0 ? 0 : above);
}

LRESULT TForm1::WndProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    // Controls are realigned on every size change, and the message still goes on to the base
    // handler.
    case WM_SIZE: AlignControls(); break;
    // Dropped files are handled here and not passed to the base handler.
    case WM_DROPFILES: WMDropFiles(reinterpret_cast<HDROP>(wParam)); return 0;
    default: break;
    }
    return TForm::WndProc(message, wParam, lParam);
}

void TForm1::FormCreate(TObject*) {
    FlvMode = false;
    FrameWidth = kDefaultFrameWidth;
    FrameHeight = kDefaultFrameHeight;
    // This registers the window for the WM_DROPFILES messages that WndProc routes to WMDropFiles.
    DragAcceptFiles(Handle(), TRUE);
    if (ParamCount() >= 1) Play(ParamStr(1));
}

void TForm1::Open1Click(TObject*) {
    if (OpenDialog1->Execute()) Play(OpenDialog1->FileName);
}

void TForm1::WMDropFiles(HDROP drop) {
    // The handle is released also when playing the file fails.
    struct DropRelease {
        HDROP drop;
        ~DropRelease() { DragFinish(drop); }
    } release{drop};
    // Passing 0xFFFFFFFF as the index asks for the number of dropped files. Only the first file is
    // played and the rest are ignored.
    UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
    if (count > 0) {
        char path[256] = {0};
        DragQueryFileA(drop, 0, path, sizeof(path));
        Play(path);
    }
}

void TForm1::Play(const std::string& path) {
    // Matching is case-insensitive, so .SWF and .Swf both choose PlaySWF. Any other extension, or
    // none, only shows the error box.
    std::string ext = LowerCase(ExtractFileExt(path));
    if (ext == ".swf")
        PlaySWF(path);
    else if (ext == ".flv")
        PlayFLV(path);
    else
        MsgBox("Invalid Flash File!", MsgBoxError);
}

void TForm1::PlaySWF(const std::string& path) {
    int width = 0, height = 0, color = 0;
    // Size and background colour come from the file itself. An unreadable file is rejected before
    // the current movie or the window is touched.
    if (!ReadSwfInfo(path, width, height, color)) {
        MsgBox("Invalid SWF File!", MsgBoxError);
        return;
    }
    // The window is restored first because KeepWithinWorkArea leaves a maximised window alone,
    // which would keep the new size from being fitted.
    if (WindowState() == wsMaximized) SetWindowState(wsNormal);
    FrameWidth = width;
    FrameHeight = height;
    // Passing false means a movie has no control bar below it, so the client height is the frame
    // height plus the status bar only.
    SizeClientToFrame(width, height, false);
    Flash1->SetBackgroundColor(color);
    Flash1->SetScale(L"showall");
    Flash1->SetSAlign(L"none");
    // Clearing FlvMode stops FormResize from sending "Resize" requests to a companion movie that
    // is no longer loaded.
    FlvMode = false;
    Flash1->SetMovie(StringToWide(path));
    StatusBar1->SetSimpleText("Frame Size: " + std::to_string(width) + " x " + std::to_string(height));
    SetCaption(ExtractFileName(path) + kTitleSuffix);
}

void TForm1::PlayFLV(const std::string& path) {
    std::string folder = ExeFolder();
    std::string companion = folder + kCompanionMovie;
    std::string skin = folder + kCompanionSkin;
    // Both companion files must sit beside the executable. Without either one, nothing is loaded
    // and the current playback stays.
    if (!FileExists(companion) || !FileExists(skin)) {
        MsgBox("Corvelline Flash Player is corrupted, please reinstall!", MsgBoxError);
        return;
    }
    Flash1->SetScale(L"noscale");
    Flash1->SetAlignMode(5);
    Flash1->SetMovie(StringToWide(companion));
    Flash1->SetBackgroundColor(0);
    FlvMode = true;
    // The window is not sized here. The companion movie later reports the video size through its
    // "ready" call, and Flash1FlashCall then does the sizing.
    Flash1->CallFunction(MakePlayRequest(path));
    SetCaption(ExtractFileName(path) + kTitleSuffix);
}

void TForm1::Flash1FlashCall(TObject*, const std::wstring& request) {
    XML1->SetXML(request);
    XML1->SetActive(true);
    TXMLNode root = XML1->DocumentElement();
    std::wstring name = root.Attribute(L"name");
    // The arguments element is taken before the name is looked at; a request without one
    // is only an error when it is a "ready" (the reference is empty until then).
    TXMLNode arguments = root.ChildCount() > 0 ? root.ChildNode(0) : TXMLNode();
    // Every request is parsed, but any name other than "ready" is then ignored.
    if (name != L"ready") return;
    FrameWidth = ReadyArgument(arguments, 0);
    FrameHeight = ReadyArgument(arguments, 1);
    if (WindowState() == wsMaximized) SetWindowState(wsNormal);
    // Passing true includes the control bar. For example, a 320 x 240 video with a 20-pixel status
    // bar gets a client area of 320 x 300.
    SizeClientToFrame(FrameWidth, FrameHeight, true);
    StatusBar1->SetSimpleText("Video Size: " + std::to_string(FrameWidth) + " x " + std::to_string(FrameHeight));
}

void TForm1::SetActiveControl(TWinControl* control) {
    // As with a form's active control: the focus moves only while the form is the active window.
    if (GetActiveWindow() != Handle()) return;
    // A null control moves the focus to the form window itself.
    if (control)
        control->SetFocus();
    else
        ::SetFocus(Handle());
}

void TForm1::SendResize(int width, int height) {
    Flash1->CallFunction(MakeResizeRequest(width, height));
    // The size is remembered so that SendVideoAreaIfChanged can skip a request identical to the
    // last one.
    sentWidth_ = width;
    sentHeight_ = height;
}

void TForm1::SendVideoAreaIfChanged() {
    // The video layout is always used: the client height minus the status bar and the control bar.
    int width = ClientWidth(), height = ClientHeight() - HeightBelowFrame(true);
    if (width != sentWidth_ || height != sentHeight_) SendResize(width, height);
}

int TForm1::HeightBelowFrame(bool video) const { return StatusBar1->Height() + (video ? FlvControlBarHeight : 0); }

void TForm1::SizeClientToFrame(int width, int height, bool video) {
    SetClientWidth(width);
    SetClientHeight(height + HeightBelowFrame(video));
    KeepWithinWorkArea();
}

void TForm1::KeepWithinWorkArea() {
    // A maximised or minimised window is left as it is.
    if (IsZoomed(Handle()) || IsIconic(Handle())) return;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (!GetMonitorInfoA(MonitorFromWindow(Handle(), MONITOR_DEFAULTTONEAREST), &monitor)) return;
    const RECT& work = monitor.rcWork;
    RECT now{};
    GetWindowRect(Handle(), &now);
    // The size is capped to the work area first, and the position is then clamped so the whole
    // window fits. For example, in a 0..1920 work area an 800-wide window at left 1500 keeps its
    // width of 800 and moves to left 1120.
    const int width = std::min<int>(now.right - now.left, work.right - work.left);
    const int height = std::min<int>(now.bottom - now.top, work.bottom - work.top);
    const int left = std::clamp<int>(now.left, work.left, work.right - width);
    const int top = std::clamp<int>(now.top, work.top, work.bottom - height);
    // When the window already fits, nothing is moved, so no extra size message follows.
    if (left == now.left && top == now.top && width == now.right - now.left && height == now.bottom - now.top) return;
    SetWindowPos(Handle(), nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm1::FormResize(TObject*) {
    SetActiveControl(nullptr);
    SetActiveControl(Flash1);
    // During video playback, every resize sends the new video area, and SendResize records it as
    // the last one sent.
    if (FlvMode) SendResize(ClientWidth(), ClientHeight() - HeightBelowFrame(true));
}

// A size the window cannot take (larger than the screen, narrower than the smallest window)
// may leave it as it was, and then no resize event corrects the area just asked of the
// companion movie: the area the window got is sent after the sizing.
void TForm1::SizeToFrame(int factor) {
    // The requested area is sent before the window changes. Factor 2 on a 320 x 240 frame asks for
    // 640 x 480.
    if (FlvMode) SendResize(factor * FrameWidth, factor * FrameHeight);
    SizeClientToFrame(factor * FrameWidth, factor * FrameHeight, FlvMode);
    if (FlvMode) SendVideoAreaIfChanged();
}

void TForm1::OriginalSize1Click(TObject*) { SizeToFrame(1); }

void TForm1::DoubleSize1Click(TObject*) { SizeToFrame(2); }

void TForm1::Exit1Click(TObject*) { Application->Terminate(); }

void TForm1::About1Click(TObject*) { ShowAboutBox(); }

void TForm1::Associatewithflvandswf1Click(TObject*) {
    try {
        // If the first registration throws, the second is skipped. Only failures derived from
        // std::exception reach the message box.
        RegisterFileType("swf", "ShockwaveFlash.ShockwaveFlash");
        RegisterFileType("flv", "FlashVideo.FlashVideo");
    } catch (const std::exception&) {
        MsgBox("Failed to associate files!\rFile association requires administartor privilege.", MsgBoxError);
    }
}
