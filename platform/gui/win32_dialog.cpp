/*
 * Turns a message box call into a request, has the agent in force answer it, and passes the answer
 * on if it is a button of that box. The agent is looked up for each box under a global lock, which
 * is released before the agent is called. The scripted agent takes box answers, dialog scripts and
 * file paths from one queue, so they must be queued in the order in which they will be shown. Its
 * lock covers the queue and the records; failures are reported and dialog steps run after it is
 * released, so callbacks may call the agent again.
 */
#include "platform/gui/win32_dialog.h"

#include "platform/codepage/codepage_impl.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>

namespace {

// Guards g_agent and g_inTests, which the reset hook and SetDialogAgent change while other threads
// may be showing boxes.
std::mutex g_agentLock;
platform::DialogAgent* g_agent = nullptr;
bool g_inTests = false;

// In a test process a box nobody scripted must fail the test, not wait for
// input that never comes.
platform::ScriptedDialogAgent& TestDefaultAgent() {
    // Its queue starts empty, so the first box, dialog or file chooser that reaches it is reported
    // as unscripted, and with no onFailure set the process aborts.
    static platform::ScriptedDialogAgent agent;
    return agent;
}

// The value is of no interest: initialising it registers the hook before any test resets the
// system. The hook drops an agent left by the previous test, and g_inTests stays true from then
// on.
const bool g_registered = [] {
    platform::RegisterResetHook([] {
        std::lock_guard<std::mutex> g(g_agentLock);
        g_inTests = true;
        g_agent = nullptr;
    });
    return true;
}();

// Call with g_agentLock held, as it reads g_inTests. The test case comes first, so a test started
// from a terminal does not stop to ask a person.
platform::DialogAgent& DefaultAgent() {
    if (g_inTests)
        return TestDefaultAgent();
    if (isatty(STDIN_FILENO)) {
        static platform::TerminalDialogAgent terminal;
        return terminal;
    }
    static platform::NonInteractiveDialogAgent quiet;
    return quiet;
}

// Only for showing the text: a lone surrogate shows as U+FFFD.
std::string WideToUtf8(LPCWSTR text) {
    std::string out;
    // A null text gives an empty string. A caller for whom null means something else has to test
    // for it first, as MessageBoxW does for the caption.
    if (text)
        platform::codepage::EncodeUtf8(text, std::char_traits<char16_t>::length(text), out,
                                       nullptr);
    return out;
}

// The style is checked before the agent is asked, so an agent is not given a box without buttons.
// The answer must then be one of the buttons: IDOK (1) for an MB_YESNO box, whose buttons are 6
// and 7, becomes 0 with ERROR_GEN_FAILURE. An agent's own 0 ends the same way, as no button has
// that ID.
int Show(const platform::MessageBoxRequest& box) {
    if (platform::MessageBoxButtons(box.type).empty()) {
        SetLastError(ERROR_INVALID_MSGBOX_STYLE);
        return 0;
    }
    int answer = platform::CurrentDialogAgent()->AnswerMessageBox(box);
    std::vector<int> buttons = platform::MessageBoxButtons(box.type);
    bool valid = false;
    for (int b : buttons)
        valid = valid || b == answer;
    if (!valid) {
        SetLastError(ERROR_GEN_FAILURE);
        return 0;
    }
    return answer;
}

std::string Hex(UINT v) {
    char b[16];
    // The cast makes the argument fit %lx whatever type UINT is. A 32-bit value needs at most 11
    // bytes with prefix and NUL.
    snprintf(b, sizeof b, "0x%lx", (unsigned long)v);
    return b;
}

}  // namespace

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    platform::MessageBoxRequest box;
    box.owner = owner;
    // A std::string must not be built from a null pointer. An empty caption that is not null stays
    // empty.
    box.text = text ? text : "";
    box.caption = caption ? caption : "Error";
    box.type = type;
    box.wide = false;
    return Show(box);
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    platform::MessageBoxRequest box;
    box.owner = owner;
    box.text = WideToUtf8(text);
    box.caption = caption ? WideToUtf8(caption) : "Error";
    box.type = type;
    box.wide = true;
    return Show(box);
}

void DebugBreak() {
    // With no tracer and no handler SIGTRAP would end the process, so it is raised only after this
    // check. When the debugger lets the program continue, raise returns and so does this function.
    if (platform::DebuggerAttached()) {
        raise(SIGTRAP);
        return;
    }
    OutputDebugStringA("DebugBreak: no debugger attached, going on\n");
}

namespace platform {

DialogAgent::~DialogAgent() = default;

DialogAgent* CurrentDialogAgent() {
    std::lock_guard<std::mutex> g(g_agentLock);
    // The default is chosen anew on each call while no agent is set. The pointer is used after the
    // lock is released, so an agent must outlive any box or dialog it is still answering.
    return g_agent ? g_agent : &DefaultAgent();
}

DialogAgent* SetDialogAgent(DialogAgent* agent) {
    std::lock_guard<std::mutex> g(g_agentLock);
    // Null here means that the default was in force. Passing the returned value back later
    // restores the earlier state in either case.
    DialogAgent* previous = g_agent;
    g_agent = agent;
    return previous;
}

std::vector<int> MessageBoxButtons(UINT type) {
    // Only the low four bits choose the buttons: 0x34 (MB_YESNO with the warning icon) gives 4, so
    // Yes and No. The values 7 to 15 have no buttons, which is how callers recognise an invalid
    // style.
    switch (type & MB_TYPEMASK) {
        case MB_OK:
            return {IDOK};
        case MB_OKCANCEL:
            return {IDOK, IDCANCEL};
        case MB_ABORTRETRYIGNORE:
            return {IDABORT, IDRETRY, IDIGNORE};
        case MB_YESNOCANCEL:
            return {IDYES, IDNO, IDCANCEL};
        case MB_YESNO:
            return {IDYES, IDNO};
        case MB_RETRYCANCEL:
            return {IDRETRY, IDCANCEL};
        case MB_CANCELTRYCONTINUE:
            return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
        default:
            return {};
    }
}

int MessageBoxDefaultButton(UINT type) {
    std::vector<int> buttons = MessageBoxButtons(type);
    if (buttons.empty())
        return 0;
    // MB_DEFBUTTON2 is 0x100, so the shift gives index 1: with MB_YESNO that is No. MB_DEFBUTTON3
    // gives index 2, past the two buttons, and falls back to Yes.
    size_t index = (type & MB_DEFMASK) >> 8;
    return index < buttons.size() ? buttons[index] : buttons[0];
}

int MessageBoxCloseButton(UINT type) {
    std::vector<int> buttons = MessageBoxButtons(type);
    for (int b : buttons)
        if (b == IDCANCEL)
            return IDCANCEL;
    // Without a Cancel button only MB_OK passes this test. MB_YESNO and MB_ABORTRETRYIGNORE have
    // several buttons and give 0.
    if (buttons.size() == 1)
        return buttons[0];
    return 0;
}

const char* MessageBoxButtonName(int id) {
    switch (id) {
        case IDOK:
            return "OK";
        case IDCANCEL:
            return "Cancel";
        case IDABORT:
            return "Abort";
        case IDRETRY:
            return "Retry";
        case IDIGNORE:
            return "Ignore";
        case IDYES:
            return "Yes";
        case IDNO:
            return "No";
        case IDTRYAGAIN:
            return "Try Again";
        case IDCONTINUE:
            return "Continue";
        default:
            return "";
    }
}

const char* MessageBoxIconName(UINT type) {
    // The icons are values, not separate flags: the warning's 0x30 contains the bits of both 0x10
    // and 0x20. They must be compared whole.
    switch (type & MB_ICONMASK) {
        case MB_ICONHAND:
            return "Error";
        case MB_ICONQUESTION:
            return "Question";
        case MB_ICONEXCLAMATION:
            return "Warning";
        case MB_ICONASTERISK:
            return "Information";
        default:
            return "";
    }
}

// The default button is marked with a star: type 0x124 with caption Setup and text Go on? gives
// message box [Setup] (Question) "Go on?" buttons: Yes No*.
std::string DescribeMessageBox(const MessageBoxRequest& box) {
    std::string s = "message box [" + box.caption + "]";
    const char* icon = MessageBoxIconName(box.type);
    if (*icon)
        s += std::string(" (") + icon + ")";
    s += " \"" + box.text + "\" buttons:";
    int def = MessageBoxDefaultButton(box.type);
    for (int b : MessageBoxButtons(box.type)) {
        s += std::string(" ") + MessageBoxButtonName(b);
        if (b == def)
            s += "*";
    }
    return s;
}

std::string DescribeDialog(const DialogView& view) {
    std::string s = "dialog " + std::to_string(view.templateId) + " [" + view.caption + "]";
    for (const ControlView& c : view.controls) {
        if (!c.visible || c.kind == ControlView::kImage)
            continue;
        // The mask has a fixed length, so it does not tell how long the password is. An empty
        // password field stays empty, so a log still shows whether anything was entered.
        std::string text = c.password && !c.text.empty() ? std::string("****") : c.text;
        switch (c.kind) {
            case ControlView::kPushButton:
                s += " <" + text + (c.isDefault ? ">*" : ">");
                break;
            case ControlView::kCheckBox:
            case ControlView::kRadioButton:
                s += std::string(c.checked ? " [x] " : " [ ] ") + text;
                break;
            case ControlView::kEdit:
            // Fields carry their control ID, the number a script needs for SetText or Select.
            case ControlView::kComboBox:
                s += " {" + std::to_string(c.id) + ": " + text + "}";
                break;
            case ControlView::kProgress:
                s += " (" + std::to_string(c.position) + " of " + std::to_string(c.rangeMax) + ")";
                break;
            default:
                if (!text.empty())
                    s += " \"" + text + "\"";
        }
    }
    return s;
}

// Dialog scripts.

DialogExpectation& DialogExpectation::Click(int id) {
    // Each of these methods only appends a step and returns the same object for chaining. Nothing
    // touches a dialog until RunDialog plays the steps.
    Step s;
    s.kind = Step::kClick;
    s.id = id;
    m_steps.push_back(s);
    return *this;
}

DialogExpectation& DialogExpectation::SetText(int id, const std::string& text) {
    Step s;
    s.kind = Step::kSetText;
    s.id = id;
    s.text = text;
    m_steps.push_back(s);
    return *this;
}

DialogExpectation& DialogExpectation::Select(int id, int index) {
    Step s;
    s.kind = Step::kSelect;
    s.id = id;
    // The list index travels in the milliseconds field, and RunDialog casts it back to int, so -1
    // survives the trip.
    s.milliseconds = static_cast<DWORD>(index);
    m_steps.push_back(s);
    return *this;
}

DialogExpectation& DialogExpectation::Enter() {
    Step s;
    s.kind = Step::kEnter;
    m_steps.push_back(s);
    return *this;
}

DialogExpectation& DialogExpectation::Escape() {
    Step s;
    s.kind = Step::kEscape;
    m_steps.push_back(s);
    return *this;
}

DialogExpectation& DialogExpectation::Close() {
    Step s;
    s.kind = Step::kClose;
    m_steps.push_back(s);
    return *this;
}

DialogExpectation& DialogExpectation::Do(std::function<void(DialogSession&)> step) {
    Step s;
    s.kind = Step::kDo;
    // The function runs later, inside RunDialog, so whatever it captures by reference must still
    // exist then. It must not add steps to its own script, which is being iterated at that moment.
    s.action = std::move(step);
    m_steps.push_back(s);
    return *this;
}

DialogExpectation& DialogExpectation::WaitUntil(std::function<bool(const DialogView&)> condition,
                                                DWORD milliseconds) {
    Step s;
    s.kind = Step::kWait;
    s.condition = std::move(condition);
    s.milliseconds = milliseconds;
    m_steps.push_back(s);
    return *this;
}

DialogExpectation& DialogExpectation::StaysOpen(DWORD milliseconds) {
    Step s;
    // Has to be the last step, because RunDialog returns after it and plays nothing that follows.
    s.kind = Step::kStay;
    s.milliseconds = milliseconds;
    m_steps.push_back(s);
    return *this;
}

// Scripted agent.

void ScriptedDialogAgent::ExpectMessageBox(int answer, const std::string& textPart,
                                           const std::string& captionPart, UINT type) {
    std::lock_guard<std::mutex> g(m_lock);
    Expected e;
    e.kind = Expected::kBox;
    e.answer = answer;
    e.textPart = textPart;
    e.captionPart = captionPart;
    e.type = type;
    m_expected.push_back(e);
}

DialogExpectation& ScriptedDialogAgent::ExpectDialog(int templateId) {
    std::lock_guard<std::mutex> g(m_lock);
    Expected e;
    e.kind = Expected::kDialog;
    // Held by shared_ptr so that the returned reference stays valid when m_expected grows. The
    // caller adds the steps after the lock is released, so the script must be complete before the
    // dialog can appear.
    e.dialog = std::make_shared<DialogExpectation>(templateId);
    m_expected.push_back(e);
    return *m_expected.back().dialog;
}

void ScriptedDialogAgent::ExpectOpenFile(const std::string& path) {
    std::lock_guard<std::mutex> g(m_lock);
    Expected e;
    e.kind = Expected::kOpenFile;
    e.path = path;
    m_expected.push_back(e);
}

std::string ScriptedDialogAgent::Describe(const Expected& e) {
    switch (e.kind) {
        case Expected::kDialog:
            return "dialog " + std::to_string(e.dialog->m_templateId);
        case Expected::kOpenFile:
            return "a file chooser";
        default:
            return "a message box with \"" + e.textPart + "\"";
    }
}

void ScriptedDialogAgent::Fail(const std::string& why) {
    {
        // Takes m_lock itself, and the mutex is not recursive. Callers therefore collect the
        // reason under the lock and call Fail after releasing it.
        std::lock_guard<std::mutex> g(m_lock);
        m_failures.push_back(why);
    }
    if (onFailure) {
        onFailure(why);
        return;
    }
    fprintf(stderr, "%s\n", why.c_str());
    // abort need not flush open streams, so the message is pushed out first.
    fflush(stderr);
    abort();
}

int ScriptedDialogAgent::AnswerMessageBox(const MessageBoxRequest& box) {
    std::string why;
    int answer = 0;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Recorded before any matching, so Shown also lists boxes that failed.
        m_shown.push_back(box);
        if (m_next >= m_expected.size()) {
            why = "unscripted " + DescribeMessageBox(box);
        } else {
            const Expected& e = m_expected[m_next];
            std::vector<int> buttons = MessageBoxButtons(box.type);
            // A scripted answer the box does not offer, such as IDYES for an MB_OK box, is
            // reported as a mistake in the script.
            bool answerable = false;
            for (int b : buttons)
                answerable = answerable || b == e.answer;
            if (e.kind != Expected::kBox) {
                why = "unexpected " + DescribeMessageBox(box) + "; expected " + Describe(e);
            } else if (box.text.find(e.textPart) == std::string::npos ||
                       box.caption.find(e.captionPart) == std::string::npos ||
                       (e.type != kAnyType && e.type != box.type)) {
                why = "unexpected " + DescribeMessageBox(box) + " type " + Hex(box.type) +
                      "; expected text with \"" + e.textPart + "\", caption with \"" +
                      e.captionPart + "\"";
                if (e.type != kAnyType)
                    why += ", type " + Hex(e.type);
            } else if (!answerable) {
                why = std::string("scripted answer ") + std::to_string(e.answer) +
                      " is no button of " + DescribeMessageBox(box);
            } else {
                answer = e.answer;
            }
            // A mismatch uses up its expectation too, so one wrong box does not shift all later
            // ones. An unscripted box leaves m_next at the end of the queue.
            ++m_next;
        }
    }
    if (!why.empty())
        Fail(why);
    return answer;
}

void ScriptedDialogAgent::GiveUp(DialogSession& dialog) {
    // As a person who walks away: Cancel, the close box, then the dialog is ended.
    dialog.Escape();
    dialog.Close();
    // A dialog may refuse both Escape and the close box. Ending it by force keeps a failed script
    // from leaving the program waiting in it.
    if (!dialog.Ended())
        dialog.ForceEnd(IDCANCEL);
}

void ScriptedDialogAgent::RunDialog(DialogSession& dialog) {
    DialogView view = dialog.View();
    std::shared_ptr<DialogExpectation> script;
    std::string why;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_dialogs.push_back(view);
        if (m_next >= m_expected.size()) {
            why = "unscripted " + DescribeDialog(view);
        } else {
            const Expected& e = m_expected[m_next++];
            // The kind is tested first because e.dialog is null for boxes and file choosers.
            if (e.kind != Expected::kDialog || e.dialog->m_templateId != view.templateId)
                why = "unexpected " + DescribeDialog(view) + "; expected " + Describe(e);
            else
                script = e.dialog;
        }
    }
    if (!script) {
        Fail(why);
        GiveUp(dialog);
        return;
    }
    size_t n = 0;
    for (const DialogExpectation::Step& step : script->m_steps) {
        ++n;
        std::string where =
            "step " + std::to_string(n) + " of dialog " + std::to_string(view.templateId) + ": ";
        // A Do step may still run after the end, to check what the dialog left behind. Any other
        // step needs an open dialog: a Click after the click that closed it fails here.
        if (dialog.Ended() && step.kind != DialogExpectation::Step::kDo) {
            Fail(where + "the dialog has already ended");
            return;
        }
        // Only Click, SetText and Select report whether the control took the action; the other
        // steps leave this true.
        bool ok = true;
        switch (step.kind) {
            case DialogExpectation::Step::kClick:
                ok = dialog.Click(step.id);
                break;
            case DialogExpectation::Step::kSetText:
                ok = dialog.SetText(step.id, step.text);
                break;
            case DialogExpectation::Step::kSelect:
                ok = dialog.Select(step.id, static_cast<int>(step.milliseconds));
                break;
            case DialogExpectation::Step::kEnter:
                dialog.Enter();
                break;
            case DialogExpectation::Step::kEscape:
                dialog.Escape();
                break;
            case DialogExpectation::Step::kClose:
                dialog.Close();
                break;
            case DialogExpectation::Step::kDo:
                step.action(dialog);
                break;
            case DialogExpectation::Step::kWait: {
                auto deadline =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(step.milliseconds);
                // The condition is tested before the deadline, so it gets one chance even with a
                // time of 0.
                while (!step.condition(dialog.View())) {
                    if (dialog.Ended() || std::chrono::steady_clock::now() >= deadline) {
                        Fail(where + "waited in vain; " + DescribeDialog(dialog.View()));
                        if (!dialog.Ended())
                            GiveUp(dialog);
                        return;
                    }
                    // Short waits let the condition be tested again soon after the dialog changes,
                    // and the deadline is overrun by little more than one of them.
                    dialog.Wait(10);
                }
                break;
            }
            case DialogExpectation::Step::kStay:
                if (!dialog.Wait(step.milliseconds)) {
                    Fail(where + "the program did not end " + DescribeDialog(dialog.View()));
                    GiveUp(dialog);
                }
                // Returning here passes over the check after the loop for a dialog that is still
                // open.
                return;
        }
        if (!ok) {
            Fail(where + "control " + std::to_string(step.id) +
                 " cannot take that (absent, hidden, disabled or of another kind); " +
                 DescribeDialog(dialog.View()));
            GiveUp(dialog);
            return;
        }
    }
    // A script must bring its dialog to an end. One that only fills in a field and presses nothing
    // fails here, and the dialog is cancelled.
    if (!dialog.Ended()) {
        Fail("still open after its script: " + DescribeDialog(dialog.View()));
        GiveUp(dialog);
    }
}

bool ScriptedDialogAgent::AnswerOpenFile(const OpenFileRequest& request, std::string& path) {
    std::string why;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_choosers.push_back(request);
        if (m_next >= m_expected.size()) {
            why = "unscripted file chooser [" + request.title + "]";
        } else {
            const Expected& e = m_expected[m_next++];
            if (e.kind != Expected::kOpenFile)
                why = "unexpected file chooser [" + request.title + "]; expected " + Describe(e);
            else
                path = e.path;
        }
    }
    if (!why.empty()) {
        Fail(why);
        return false;
    }
    // An empty scripted path means Cancel. The caller's path has then been overwritten with the
    // empty text.
    return !path.empty();
}

std::vector<MessageBoxRequest> ScriptedDialogAgent::Shown() const {
    // The records are copied under the lock, so a test can go through the copy while other threads
    // show more.
    std::lock_guard<std::mutex> g(m_lock);
    return m_shown;
}

std::vector<DialogView> ScriptedDialogAgent::DialogsShown() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_dialogs;
}

std::vector<OpenFileRequest> ScriptedDialogAgent::FileChoosersShown() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_choosers;
}

std::vector<std::string> ScriptedDialogAgent::Failures() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_failures;
}

size_t ScriptedDialogAgent::Pending() const {
    std::lock_guard<std::mutex> g(m_lock);
    // m_next moves only while it is below the size, so the subtraction cannot wrap. Mismatched
    // expectations count as used: three queued, one met and one mismatched leave 1.
    return m_expected.size() - m_next;
}

bool DebuggerAttached() {
    FILE* f = fopen("/proc/self/status", "r");
    // Where the status file cannot be opened the answer is no, and DebugBreak then just writes its
    // note.
    if (!f)
        return false;
    char line[256];
    long tracer = 0;
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, "TracerPid:", 10) == 0) {
            // The number after the ten characters of the label is the tracer's process ID, 0 when
            // there is none. strtol skips the tab before it.
            tracer = strtol(line + 10, nullptr, 10);
            break;
        }
    }
    fclose(f);
    return tracer != 0;
}

}  // namespace platform
