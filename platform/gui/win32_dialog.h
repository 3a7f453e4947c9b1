// Message boxes and the debugger break. There is no desktop here: every box
// is answered by a dialog agent (scripted in tests, a terminal when a person
// runs the program on one, otherwise the default button, logged).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <memory>

#include "platform/base/win32_base.h"
#include "platform/gui/win32_dialogbox.h"

// Buttons.
#define MB_OK 0x00000000
#define MB_OKCANCEL 0x00000001
#define MB_ABORTRETRYIGNORE 0x00000002
#define MB_YESNOCANCEL 0x00000003
#define MB_YESNO 0x00000004
#define MB_RETRYCANCEL 0x00000005
#define MB_CANCELTRYCONTINUE 0x00000006
// Icons.
#define MB_ICONHAND 0x00000010
#define MB_ICONQUESTION 0x00000020
#define MB_ICONEXCLAMATION 0x00000030
#define MB_ICONASTERISK 0x00000040
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONINFORMATION MB_ICONASTERISK
// Default button.
#define MB_DEFBUTTON1 0x00000000
#define MB_DEFBUTTON2 0x00000100
#define MB_DEFBUTTON3 0x00000200
#define MB_DEFBUTTON4 0x00000300
// Modality and placement.
#define MB_APPLMODAL 0x00000000
#define MB_SYSTEMMODAL 0x00001000
#define MB_TASKMODAL 0x00002000
#define MB_SETFOREGROUND 0x00010000
#define MB_TOPMOST 0x00040000

#define MB_TYPEMASK 0x0000000F
#define MB_ICONMASK 0x000000F0
#define MB_DEFMASK 0x00000F00
#define MB_MODEMASK 0x00003000

// Results.
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDTRYAGAIN 10
#define IDCONTINUE 11

#ifndef ERROR_INVALID_MSGBOX_STYLE
#define ERROR_INVALID_MSGBOX_STYLE 1158L
#endif

// Both return the ID* of the chosen button, or 0 (last error set) when the
// style is invalid or the agent could not answer. A null caption is "Error",
// as on Windows. The narrow text is shown as it stands.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// Breaks into the debugger when one is attached (SIGTRAP); otherwise only
// notes the call on the debugger output, as a break with no debugger would be lost.
void DebugBreak();

namespace platform {

// One message box as the agent sees it; texts in UTF-8.
struct MessageBoxRequest {
    HWND owner = nullptr;
    std::string caption;
    std::string text;
    UINT type = 0;      // the MB_ flags as passed
    bool wide = false;  // shown through MessageBoxW
};

// What the file chooser asks; texts in UTF-8.
struct OpenFileRequest {
    HWND owner = nullptr;
    std::string title;
    std::string initialDir;
    std::vector<std::pair<std::string, std::string>> filters;  // name, pattern
    DWORD filterIndex = 0;
    DWORD flags = 0;
};

// Answers what the program would show a person: message boxes, dialogs and
// the file chooser. Each agent answers every kind.
class DialogAgent {
  public:
    virtual ~DialogAgent();
    // The ID* of the chosen button; 0 when the box cannot be answered.
    virtual int AnswerMessageBox(const MessageBoxRequest& box) = 0;
    // Acts in a dialog that has initialised, on its thread, until it ends or
    // there is nothing more to do (a dialog the program closes itself, as a
    // progress dialog, may stay open when this returns).
    virtual void RunDialog(DialogSession& dialog) = 0;
    // True with path (UTF-8) when a file was chosen; false for Cancel.
    virtual bool AnswerOpenFile(const OpenFileRequest& request, std::string& path) = 0;
};

// The agent in force. Until one is set: in a test process (after the first
// ResetForTests) one that fails on anything shown; on a terminal (stdin a
// tty) the terminal agent; otherwise the non-interactive one.
DialogAgent* CurrentDialogAgent();
// Sets the agent (not owned; null restores the default) and returns the previous one.
DialogAgent* SetDialogAgent(DialogAgent* agent);

// The buttons of a style in screen order (empty for an invalid style), its
// default button (MB_DEFBUTTONn past the last button means the first), and
// the button a person gets by closing the box (Cancel where there is one,
// OK for a lone OK, else 0: the box cannot be closed that way).
std::vector<int> MessageBoxButtons(UINT type);
int MessageBoxDefaultButton(UINT type);
int MessageBoxCloseButton(UINT type);
const char* MessageBoxButtonName(int id);
// "Error", "Question", "Warning", "Information", or "" for no icon.
const char* MessageBoxIconName(UINT type);
// A one-line description of a box, for logs and failure texts.
std::string DescribeMessageBox(const MessageBoxRequest& box);
// A dialog's caption and visible texts and fields on one line (passwords
// masked), for logs and failure texts.
std::string DescribeDialog(const DialogView& view);

// The script of one expected dialog: the steps a person takes, in order.
class DialogExpectation {
  public:
    explicit DialogExpectation(int templateId) : m_templateId(templateId) {}
    DialogExpectation& Click(int id);
    DialogExpectation& SetText(int id, const std::string& text);
    DialogExpectation& Select(int id, int index);
    DialogExpectation& Enter();
    DialogExpectation& Escape();
    DialogExpectation& Close();
    // Anything else: checks of what the dialog shows, for example.
    DialogExpectation& Do(std::function<void(DialogSession&)> step);
    // Handles the dialog's messages until what it shows satisfies condition;
    // a failure when that does not happen within the time.
    DialogExpectation& WaitUntil(std::function<bool(const DialogView&)> condition,
                                 DWORD milliseconds = 20000);
    // The program ends the dialog itself (a progress dialog): wait for that.
    DialogExpectation& StaysOpen(DWORD milliseconds = 20000);

  private:
    friend class ScriptedDialogAgent;
    struct Step {
        enum Kind { kClick, kSetText, kSelect, kEnter, kEscape, kClose, kDo, kWait, kStay };
        Kind kind = kDo;
        int id = 0;
        std::string text;
        std::function<void(DialogSession&)> action;
        std::function<bool(const DialogView&)> condition;
        DWORD milliseconds = 0;
    };
    int m_templateId;
    std::vector<Step> m_steps;
};

// For tests: one queue of what is expected to be shown, in order (message
// boxes with their answer, dialogs with their script, file choosers with the
// path chosen). Anything not expected, or not matching, is a failure: it is
// recorded and reported through onFailure (by default: printed, then abort);
// a box is then answered 0, a dialog cancelled, a file chooser cancelled.
class ScriptedDialogAgent : public DialogAgent {
  public:
    static const UINT kAnyType = 0xFFFFFFFFu;

    // The next box must contain textPart in its text and captionPart in its
    // caption (empty matches anything) and, unless kAnyType, have this type.
    void ExpectMessageBox(int answer, const std::string& textPart = "",
                          const std::string& captionPart = "", UINT type = kAnyType);
    // The next dialog must come from this template; its script follows.
    DialogExpectation& ExpectDialog(int templateId);
    // The next file chooser is answered with path ("" cancels it).
    void ExpectOpenFile(const std::string& path);

    int AnswerMessageBox(const MessageBoxRequest& box) override;
    void RunDialog(DialogSession& dialog) override;
    bool AnswerOpenFile(const OpenFileRequest& request, std::string& path) override;

    std::vector<MessageBoxRequest> Shown() const;
    std::vector<DialogView> DialogsShown() const;  // as each was when it initialised
    std::vector<OpenFileRequest> FileChoosersShown() const;
    std::vector<std::string> Failures() const;
    // Expectations nothing has met yet.
    size_t Pending() const;

    std::function<void(const std::string&)> onFailure;

  private:
    struct Expected {
        enum Kind { kBox, kDialog, kOpenFile } kind = kBox;
        int answer = 0;
        std::string textPart;
        std::string captionPart;
        UINT type = kAnyType;
        std::shared_ptr<DialogExpectation> dialog;
        std::string path;
    };
    void Fail(const std::string& why);
    static std::string Describe(const Expected& e);
    void GiveUp(DialogSession& dialog);

    mutable std::mutex m_lock;
    std::vector<Expected> m_expected;
    size_t m_next = 0;
    std::vector<MessageBoxRequest> m_shown;
    std::vector<DialogView> m_dialogs;
    std::vector<OpenFileRequest> m_choosers;
    std::vector<std::string> m_failures;
};

// Shows what is shown on out and reads the person's answers from in. A box:
// a button's number, its name or first letter (any case), or an empty line for
// the default; end of input closes it. A dialog: its caption, texts and fields
// numbered; a number changes that field (a new text, a list choice) or presses
// that button, an empty line is Enter, "esc" is Escape, end of input closes
// it. A progress dialog is one line redrawn in place (folder, item n of total,
// percent, subject, items per second, time left); q or Ctrl-C cancels it.
class TerminalDialogAgent : public DialogAgent {
  public:
    TerminalDialogAgent(FILE* in = stdin, FILE* out = stderr);
    int AnswerMessageBox(const MessageBoxRequest& box) override;
    void RunDialog(DialogSession& dialog) override;
    bool AnswerOpenFile(const OpenFileRequest& request, std::string& path) override;

  private:
    void RunProgress(DialogSession& dialog);
    void RunForm(DialogSession& dialog);
    bool ReadLine(std::string& line, bool hidden, const char* prompt = nullptr);
    FILE* m_in;
    FILE* m_out;
};

// Takes the default answer and logs what was shown to standard error and the
// debugger output: a box's default button; in a dialog Enter, then Escape
// when it stays open, then the close box; a file chooser is cancelled. A
// progress dialog is followed as plain lines, one for each folder.
class NonInteractiveDialogAgent : public DialogAgent {
  public:
    int AnswerMessageBox(const MessageBoxRequest& box) override;
    void RunDialog(DialogSession& dialog) override;
    bool AnswerOpenFile(const OpenFileRequest& request, std::string& path) override;
};

// Whether a debugger (a tracer) is attached to the process.
bool DebuggerAttached();

}  // namespace platform
