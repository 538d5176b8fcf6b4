/*
 * Main dialog of a video converter. The user picks a Flash video file and chooses AVI or MPEG2,
 * and the form shows the output path, which is the input path with the matching extension. Convert
 * checks the request, disables the dialog under a progress window and moves any old output aside.
 * It then runs an external command-line tool with options for the chosen format, and either keeps
 * the new file or restores the old one. When started with a file argument, the form takes that
 * file as its input and writes a setting to the registry on close.
 */
#include "converter/mainform.h"

#include <windows.h>

#include <vector>

#include "classlib/jpeg.h"
#include "classlib/registry.h"
#include "converter/oldoutput.h"
#include "converter/progressform.h"
#include "converter/startup.h"
#include "converter/toolrun.h"
#include "routines/msgbox.h"

TForm1* Form1 = nullptr;

const char* const EmptyInputText = "Please specify an input video file.";
const char* const ToolMissingText = "Corvelline Converter is corrupted, please reinstall!";
// MAX_PATH counts the terminating null, so the longest accepted path has 259 characters.
const size_t MaxPathLength = MAX_PATH - 1;
const char* const SameFileText = "The output file would replace the input file.\rPlease choose another output format.";

std::string CannotReplaceText(const std::string& output) {
    return "The output file\r" + output + "\rcould not be replaced. It may be read-only or in use by another program.";
}

// The messages use \r for line breaks, and the log is named only when one was requested.
std::string FailedText(const std::string& output, const std::string& log) {
    std::string text = "The video could not be converted into\r" + output;
    return log.empty() ? text : text + "\rfor the reasons given in the log\r" + log;
}

std::string TooLongText(const std::string& which, const std::string& path) {
    return "The path of the " + which + " file\r" + path + "\ris longer than the " + std::to_string(MaxPathLength) +
           " characters Windows allows.";
}

namespace {
const char* const ToolName = "ffmpeg.exe";
// Each option string opens with the quote that closes the input path and ends with the quote that
// opens the output path.
const char* const AviOptions = "\" -f avi -vcodec msmpeg4v2 -acodec libmp3lame \"";
const char* const MpegOptions = "\" -f mpeg -vcodec mpeg2video -r 30 -acodec libmp3lame \"";
const char* const OpenFilter = "Flash Video Files (*.flv)|*.FLV";

std::string FullPath(const std::string& path) {
    // The first call returns the size needed including the terminator; on any failure the path
    // comes back unchanged.
    DWORD size = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    std::vector<char> buffer(size + 1, 0);
    if (GetFullPathNameA(path.c_str(), size + 1, buffer.data(), nullptr) == 0) return path;
    return buffer.data();
}

// Two names of one existing file: compares what the file system says about both.
bool SameExistingFile(const std::string& a, const std::string& b) {
    // Zero access with backup semantics opens files and directories alike without asking for read
    // rights.
    auto open = [](const std::string& path) {
        return CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    };
    HANDLE first = open(a), second = open(b);
    bool same = false;
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    // The same volume and the same file index mean one file; a name that does not exist gives
    // false.
    if (first != INVALID_HANDLE_VALUE && second != INVALID_HANDLE_VALUE && GetFileInformationByHandle(first, &ia) &&
        GetFileInformationByHandle(second, &ib))
        same = ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
               ia.nFileIndexLow == ib.nFileIndexLow;
    if (first != INVALID_HANDLE_VALUE) CloseHandle(first);
    if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
    return same;
}

// File names compare without regard to letter case.
bool SameFile(const std::string& a, const std::string& b) {
    // The text compare catches names of files not made yet; the identity compare catches two
    // different names that lead to one existing file.
    return lstrcmpiA(FullPath(a).c_str(), FullPath(b).c_str()) == 0 || SameExistingFile(a, b);
}

bool IsFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Longer than the system's calls take a file name: the converter could not look at the file.
bool TooLong(const std::string& path) { return FullPath(path).size() > MaxPathLength; }

// Why the conversion must not start, told before anything is touched; empty when it may.
std::string ReasonNotToRun(const ToolCommand& command, const std::string& input, const std::string& output) {
    // Lengths are checked first, because the later checks pass these paths to system calls.
    if (TooLong(input)) return TooLongText("input", input);
    if (TooLong(output)) return TooLongText("output", output);
    // Never let the tool write onto its input, or the log truncate it.
    if (SameFile(output, input) || (command.LogsErrors() && SameFile(command.errorLog, input))) return SameFileText;
    if (!IsFile(command.program)) return ToolMissingText;
    return "";
}

// Runs the tool, logging its error output when the command says so; false when it did not start.
bool RunTool(const ToolCommand& command, DWORD& exitCode) {
    // ExecuteAndWaitLogging also writes the tool's error output to errorLog.
    return command.LogsErrors()
               ? ExecuteAndWaitLogging(command.program, command.params, command.errorLog, &exitCode)
               : ExecuteAndWait(command.program, command.params, &exitCode);
}

// Gives the dialog back to the user when a conversion ends by an exception.
struct ProgressGuard {
    TForm1* form;
    ~ProgressGuard() {
        // Runs on every exit from btnConvertClick. After a normal HideProgress, Form2 is null and
        // the dialog enabled, so HideProgress is not called again.
        if (Form2 || !IsWindowEnabled(form->Handle())) form->HideProgress();
    }
};
}  // namespace

TForm1::TForm1(TComponent* owner) : TForm(owner, "TForm1", bsDialog) {
    SetCaption("Corvelline Video Converter");
    SetClientSize(408, 270);
    SetPosition(poScreenCenter);
    // FormCreate runs each time the form is shown, not at construction.
    OnShow = [this](TObject* sender) { FormCreate(sender); };
    OnClose = [this](TObject* sender, TCloseAction& action) { FormClose(sender, action); };

    InputFile = new TLabeledEdit(this, this);
    InputFile->EditLabel()->SetCaption("Input:");
    InputFile->SetBounds(16, 120, 345, 21);
    InputFile->SetReadOnly(true);
    InputFile->SetTabStop(false);
    InputFile->SetTabOrder(0);

    Image1 = new TImage(this, this);
    Image1->SetBounds(0, 0, 408, 88);
    Image1->SetStretch(true);
    {
        // The banner JPEG is stored among the executable's resources; if it is missing,
        // EResNotFound leaves the constructor.
        TResourceStream banner(GetModuleHandleA(nullptr), "BANNER", MAKEINTRESOURCEA(10));
        auto picture = std::make_unique<TJPEGImage>();
        picture->LoadFromStream(banner);
        Image1->Picture().SetGraphic(std::move(picture));
    }

    btnConvert = new TButton(this, this);
    btnConvert->SetBounds(240, 232, 75, 25);
    btnConvert->SetCaption("Convert");
    btnConvert->SetTabOrder(1);
    btnConvert->OnClick = [this](TObject* sender) { btnConvertClick(sender); };

    BrowseInputFile = new TButton(this, this);
    BrowseInputFile->SetBounds(368, 120, 25, 21);
    BrowseInputFile->SetCaption("...");
    BrowseInputFile->SetTabOrder(2);
    BrowseInputFile->OnClick = [this](TObject* sender) { BrowseInputFileClick(sender); };

    OpenDialog1 = new TOpenDialog(this);
    OpenDialog1->Filter = OpenFilter;

    btnExit = new TButton(this, this);
    btnExit->SetBounds(320, 232, 75, 25);
    btnExit->SetCaption("Exit");
    btnExit->SetTabOrder(3);
    btnExit->OnClick = [this](TObject* sender) { btnExitClick(sender); };

    cmbFormat = new TComboBox(this, this, csDropDownList);
    cmbFormat->SetBounds(280, 155, 81);
    cmbFormat->AddItem("AVI");
    cmbFormat->AddItem("MPEG2");
    cmbFormat->SetItemIndex(0);
    cmbFormat->SetTabOrder(4);
    cmbFormat->OnChange = [this](TObject* sender) { cmbFormatChange(sender); };

    Label1 = new TLabel(this, this);
    Label1->SetBounds(216, 159, 0, 0);
    Label1->SetCaption("Convert to:");

    Label2 = new TLabel(this, this);
    Label2->SetBounds(16, 176, 0, 0);
    Label2->SetCaption("Output:");

    cbAutoConvert = new TCheckBox(this, this);
    cbAutoConvert->SetBounds(16, 232, 193, 17);
    cbAutoConvert->SetCaption("Don't show this dialog again.");
    cbAutoConvert->SetTabOrder(5);
    // The checkbox stays hidden, yet its state still decides GetAutoConvert.
    cbAutoConvert->SetVisible(false);

    OutputFile = new TStaticText(this, this);
    OutputFile->SetBounds(16, 192, 377, 17);
    // The caption is a path: "&" in it is a character, not an accelerator, and a long one is
    // shortened in its middle (the hint holds it whole).
    OutputFile->SetShowAccelChar(false);
    OutputFile->SetPathEllipsis(true);
    OutputFile->SetCaption("Please select an input file first.");
    OutputFile->SetTabOrder(6);
}

std::string TForm1::GetInputFileName() const { return InputFile->Text(); }

std::string TForm1::GetOutputFileName() const {
    // Example: C:\v\clip.flv gives C:\v\clip.avi for AVI and C:\v\clip.mpg for MPEG2.
    return ChangeFileExt(GetInputFileName(), cmbFormat->ItemIndex() == 0 ? ".avi" : ".mpg");
}

std::string TForm1::GetLogFileName() const { return ChangeFileExt(GetInputFileName(), ".log"); }

void TForm1::UpdateOutputFile() {
    // With no input yet, the placeholder text stays.
    if (InputFile->Text().empty()) return;
    std::string output = GetOutputFileName();
    OutputFile->SetCaption(output);
    OutputFile->SetHint(output);
}

bool TForm1::CheckInput() {
    if (!InputFile->Text().empty()) return true;
    MessageDlg(EmptyInputText, mtWarning, mbOK, 0);
    return false;
}

std::string TForm1::GetConvertParams() const {
    // Example: -i "C:\v\clip.flv" -f avi -vcodec msmpeg4v2 -acodec libmp3lame "C:\v\clip.avi".
    return std::string("-i \"") + GetInputFileName() + (cmbFormat->ItemIndex() == 0 ? AviOptions : MpegOptions) +
           GetOutputFileName() + "\"";
}

void TForm1::AddLogRedirect(ToolCommand& command) {
    // Holding Shift while Convert is handled sends errors to a .log file next to the input.
    if (IsShiftDown()) command.errorLog = GetLogFileName();
}

void TForm1::ShowProgress() {
    // The dialog is disabled first, so a second conversion cannot start while the tool runs. If
    // the progress form fails, the dialog is given back and the error passes on.
    EnableWindow(Handle(), FALSE);
    try {
        Form2 = new TForm2(this);
        Form2->Show();
    } catch (...) {
        HideProgress();
        throw;
    }
}

void TForm1::HideProgress() {
    // The dialog is enabled before the progress window goes, so that it becomes the active
    // window again (and owns what is shown next) instead of the window being released.
    EnableWindow(Handle(), TRUE);
    if (Form2) {
        Form2->Hide();
        // Release defers the delete until its CM_RELEASE is dispatched.
        Form2->Release();
        Form2 = nullptr;
    }
    // Brings the dialog forward only when it did not become the active window by itself.
    if (GetActiveWindow() != Handle()) SetForegroundWindow(Handle());
}

void TForm1::BrowseInputFileClick(TObject*) {
    if (!OpenDialog1->Execute()) return;
    InputFile->SetText(OpenDialog1->FileName);
    UpdateOutputFile();
}

void TForm1::cmbFormatChange(TObject*) { UpdateOutputFile(); }

void TForm1::btnExitClick(TObject*) { Close(); }

// The old output gives way only once a new one stands: it is kept aside while the tool runs
// and comes back when the run makes no output.
void TForm1::btnConvertClick(TObject*) {
    if (!CheckInput()) return;
    // The guard is declared before ShowProgress, so an exception anywhere after it still gives the
    // dialog back.
    ProgressGuard guard{this};
    ShowProgress();
    ToolCommand command{ExeFolder() + ToolName, GetConvertParams()};
    AddLogRedirect(command);
    const std::string input = GetInputFileName(), output = GetOutputFileName();
    const std::string refusal = ReasonNotToRun(command, input, output);
    if (!refusal.empty()) {
        RefuseConversion(refusal);
        return;
    }
    OldOutput old(output);
    // OldOutput moves any existing output out of the way; false means it could not.
    if (!old.ClearPath()) {
        RefuseConversion(CannotReplaceText(output));
        return;
    }
    DWORD exitCode = 0;
    const bool started = RunTool(command, exitCode);
    // A run counts only when the tool started, exited with 0 and left the output file behind.
    const bool made = started && exitCode == 0 && IsFile(output);
    if (made)
        old.Discard();
    else
        old.PutBack();
    HideProgress();
    // A converter told to end while the tool ran has no one left to tell.
    if (Application->Terminated()) return;
    // Reports come after HideProgress, so the message box appears over the re-enabled dialog.
    if (!started)
        MsgBox(ToolMissingText, MsgBoxError);
    else if (!made)
        MsgBox(FailedText(output, command.errorLog), MsgBoxError);
}

void TForm1::RefuseConversion(const std::string& text) {
    HideProgress();
    MsgBox(text, MsgBoxError);
}

void TForm1::FormCreate(TObject*) {
    // Stretches the banner to the client width.
    Image1->SetWidth(ClientWidth());
    if (!HasParams()) return;
    // The first command-line argument becomes the input file.
    InputFile->SetText(ParamStr(1));
    UpdateOutputFile();
}

// True when the checkbox is not ticked.
bool TForm1::GetAutoConvert() const { return !cbAutoConvert->Checked(); }

void TForm1::FormClose(TObject*, TCloseAction&) {
    // Only a run started with a file argument stores the setting; when the key cannot be opened,
    // nothing is written.
    if (!HasParams()) return;
    TRegistry registry;
    registry.SetRootKey(HKEY_CURRENT_USER);
    if (!registry.OpenKey(GlimmerdeckKey, true)) return;
    registry.WriteBool(AutoConvertValue, GetAutoConvert());
    registry.CloseKey();
}
