#include "platform/gui/win32_dialog.h"

#include "platform/codepage/codepage_impl.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::mutex g_agentLock;
platform::DialogAgent* g_agent = nullptr;
bool g_inTests = false;

// In a test process a box nobody scripted must fail the test, not wait for
// input that never comes.
platform::ScriptedDialogAgent& TestDefaultAgent() {
    static platform::ScriptedDialogAgent agent;
    return agent;
}

const bool g_registered = [] {
    platform::RegisterResetHook([] {
        std::lock_guard<std::mutex> g(g_agentLock);
        g_inTests = true;
        g_agent = nullptr;
    });
    return true;
}();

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
    if (text)
        platform::codepage::EncodeUtf8(text, std::char_traits<char16_t>::length(text), out,
                                       nullptr);
    return out;
}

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
    snprintf(b, sizeof b, "0x%lx", (unsigned long)v);
    return b;
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return s;
}

}  // namespace

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    platform::MessageBoxRequest box;
    box.owner = owner;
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
    return g_agent ? g_agent : &DefaultAgent();
}

DialogAgent* SetDialogAgent(DialogAgent* agent) {
    std::lock_guard<std::mutex> g(g_agentLock);
    DialogAgent* previous = g_agent;
    g_agent = agent;
    return previous;
}

std::vector<int> MessageBoxButtons(UINT type) {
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
    size_t index = (type & MB_DEFMASK) >> 8;
    return index < buttons.size() ? buttons[index] : buttons[0];
}

int MessageBoxCloseButton(UINT type) {
    std::vector<int> buttons = MessageBoxButtons(type);
    for (int b : buttons)
        if (b == IDCANCEL)
            return IDCANCEL;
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

// Scripted agent.

void ScriptedDialogAgent::ExpectMessageBox(int answer, const std::string& textPart,
                                           const std::string& captionPart, UINT type) {
    std::lock_guard<std::mutex> g(m_lock);
    m_expected.push_back({answer, textPart, captionPart, type});
}

void ScriptedDialogAgent::Fail(const std::string& why) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_failures.push_back(why);
    }
    if (onFailure) {
        onFailure(why);
        return;
    }
    fprintf(stderr, "%s\n", why.c_str());
    fflush(stderr);
    abort();
}

int ScriptedDialogAgent::AnswerMessageBox(const MessageBoxRequest& box) {
    std::string why;
    int answer = 0;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_shown.push_back(box);
        if (m_next >= m_expected.size()) {
            why = "unscripted " + DescribeMessageBox(box);
        } else {
            const Expected& e = m_expected[m_next];
            std::vector<int> buttons = MessageBoxButtons(box.type);
            bool answerable = false;
            for (int b : buttons)
                answerable = answerable || b == e.answer;
            if (box.text.find(e.textPart) == std::string::npos ||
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
            ++m_next;
        }
    }
    if (!why.empty())
        Fail(why);
    return answer;
}

std::vector<MessageBoxRequest> ScriptedDialogAgent::Shown() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_shown;
}

std::vector<std::string> ScriptedDialogAgent::Failures() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_failures;
}

size_t ScriptedDialogAgent::Pending() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_expected.size() - m_next;
}

// Terminal agent.

TerminalDialogAgent::TerminalDialogAgent(FILE* in, FILE* out) : m_in(in), m_out(out) {}

int TerminalDialogAgent::AnswerMessageBox(const MessageBoxRequest& box) {
    std::vector<int> buttons = MessageBoxButtons(box.type);
    if (buttons.empty())
        return 0;
    int def = MessageBoxDefaultButton(box.type);
    const char* icon = MessageBoxIconName(box.type);
    fprintf(m_out, "\n=== %s%s%s%s ===\n%s\n", box.caption.c_str(), *icon ? " (" : "", icon,
            *icon ? ")" : "", box.text.c_str());
    for (;;) {
        for (size_t i = 0; i < buttons.size(); ++i)
            fprintf(m_out, "  %zu) %s%s", i + 1, MessageBoxButtonName(buttons[i]),
                    buttons[i] == def ? " [default]" : "");
        fprintf(m_out, "\nChoice: ");
        fflush(m_out);
        char line[256];
        if (!fgets(line, sizeof line, m_in)) {
            int close = MessageBoxCloseButton(box.type);
            fprintf(m_out, "\n");
            return close ? close : def;
        }
        // A line longer than the buffer is read whole and refused.
        bool whole = strchr(line, '\n') != nullptr || feof(m_in);
        if (!whole) {
            int c;
            while ((c = fgetc(m_in)) != EOF && c != '\n') {
            }
        }
        std::string choice = line;
        while (!choice.empty() && (choice.back() == '\n' || choice.back() == '\r' ||
                                   choice.back() == ' ' || choice.back() == '\t'))
            choice.pop_back();
        size_t start = choice.find_first_not_of(" \t");
        choice = start == std::string::npos ? "" : Lower(choice.substr(start));
        if (whole && choice.empty())
            return def;
        for (size_t i = 0; whole && i < buttons.size(); ++i) {
            std::string name = Lower(MessageBoxButtonName(buttons[i]));
            if (choice == std::to_string(i + 1) || choice == name ||
                (choice.size() == 1 && choice[0] == name[0]))
                return buttons[i];
        }
        fprintf(m_out, "Please choose one of:");
    }
}

// Non-interactive agent.

int NonInteractiveDialogAgent::AnswerMessageBox(const MessageBoxRequest& box) {
    int answer = MessageBoxDefaultButton(box.type);
    std::string line =
        DescribeMessageBox(box) + " -> " + MessageBoxButtonName(answer) + " (no one to ask)\n";
    fputs(line.c_str(), stderr);
    OutputDebugStringA(line.c_str());
    return answer;
}

bool DebuggerAttached() {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f)
        return false;
    char line[256];
    long tracer = 0;
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, "TracerPid:", 10) == 0) {
            tracer = strtol(line + 10, nullptr, 10);
            break;
        }
    }
    fclose(f);
    return tracer != 0;
}

}  // namespace platform
