/*
 * Drives the terminal form of dialogs from outside, through a pseudo-terminal. Each test starts a
 * scenario in a child, waits for text to appear in what the child has drawn, types keys and waits
 * again. The scenarios register the templates, install a TerminalDialogAgent on stdin and stdout
 * and open a dialog. What happened inside comes back as a printed RESULT line, which the test
 * reads from the same screen text. Waiting for a prompt before typing keeps the two sides in step.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/Win32.h"
#include "tests/support/PseudoTerminal.h"

namespace {

const int kProgress = 910, kForm = 911;

// Must run before a dialog is opened, since DialogBoxParamW is given nothing but the template's
// number.
void RegisterTemplates() {
    const DWORD child = WS_CHILD | WS_VISIBLE;
    // The two labels start empty and are filled by ProgressScenario. The title is replaced there
    // too, so "Exporting Folder" is just a starting value.
    platform::RegisterDialogTemplate(
        kProgress, {WS_POPUP | WS_CAPTION,
                    0,
                    0,
                    300,
                    80,
                    "Exporting Folder",
                    "MS Sans Serif",
                    8,
                    {{1, "STATIC", child, 7, 7, 280, 8, ""},
                     {2, "STATIC", child, 7, 20, 280, 8, ""},
                     {3, "msctls_progress32", child, 7, 35, 280, 10, ""},
                     {IDCANCEL, "BUTTON", child | BS_PUSHBUTTON, 120, 55, 50, 14, "Cancel"}}});
    // The control ids 12, 14 and 15 are not what the user types: the terminal numbers the fields
    // that can be changed 1, 2 and 3. ES_PASSWORD is what makes the second one show as stars.
    platform::RegisterDialogTemplate(
        kForm, {WS_POPUP | WS_CAPTION,
                0,
                0,
                300,
                80,
                "Account",
                "MS Sans Serif",
                8,
                {{1, "STATIC", child, 7, 7, 60, 8, "User Name:"},
                 {12, "EDIT", child | WS_TABSTOP, 70, 7, 100, 12, ""},
                 {3, "STATIC", child, 7, 22, 60, 8, "Password:"},
                 {14, "EDIT", child | WS_TABSTOP | ES_PASSWORD, 70, 22, 100, 12, ""},
                 {15, "BUTTON", child | BS_AUTOCHECKBOX, 7, 37, 100, 10, "Use SSL"},
                 {IDOK, "BUTTON", child | BS_DEFPUSHBUTTON, 60, 55, 50, 14, "OK"},
                 {IDCANCEL, "BUTTON", child | BS_PUSHBUTTON, 120, 55, 50, 14, "Cancel"}}});
}

// Written on the dialog's thread and read on the exporting one, hence atomic. It is null until the
// dialog is ready and again once it is about to end.
std::atomic<HWND> g_progress{nullptr};
std::atomic<bool> g_canceled{false};

INT_PTR CALLBACK ProgressProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        g_progress = dialog;
        return TRUE;
    }
    // The cancel path: the flag stops the export loop, and the cleared handle tells
    // ProgressScenario that no WM_CLOSE is needed.
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
        g_canceled = true;
        g_progress = nullptr;
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    }
    // The normal end, sent by ProgressScenario after the last item. It leaves g_canceled alone, so
    // the RESULT line can tell the two endings apart.
    if (message == WM_CLOSE) {
        g_progress = nullptr;
        EndDialog(dialog, IDOK);
        return TRUE;
    }
    return FALSE;
}

// Widens byte by byte, which is right for ASCII text only.
WString W(const std::string& s) {
    return WString(s.begin(), s.end());
}

// Runs in the child on the pseudo-terminal: a progress dialog on its own
// thread while this thread "exports" 200 items until cancelled.
void ProgressScenario() {
    RegisterTemplates();
    platform::TerminalDialogAgent agent(stdin, stdout);
    platform::SetDialogAgent(&agent);
    std::thread dialog(
        [] { DialogBoxParamW(nullptr, MAKEINTRESOURCEW(kProgress), nullptr, ProgressProc, 0); });
    // The handle appears when the other thread handles WM_INITDIALOG. Without this wait the first
    // updates would have no window to go to.
    while (!g_progress)
        Sleep(5);
    int exported = 0;
    for (int i = 0; i < 200 && !g_canceled; ++i) {
        HWND w = g_progress;
        if (i == 0)
            SetWindowTextW(w, u"Exporting Inbox");
        SetDlgItemTextW(w, 1, W("Exporting message " + std::to_string(i) + " of 200").c_str());
        SetDlgItemTextW(w, 2, W("Subject: note " + std::to_string(i)).c_str());
        SendDlgItemMessageW(w, 3, PBM_SETRANGE32, 0, 200);
        SendDlgItemMessageW(w, 3, PBM_SETPOS, i, 0);
        // 200 items at 25 ms take at least 5 seconds, which leaves the test time to see the
        // progress line and press a key before the export ends.
        Sleep(25);
        ++exported;
    }
    // A handle still set means that nobody cancelled, so the dialog is open and has to be closed
    // from here, or the join below would wait for it.
    if (HWND w = g_progress)
        SendMessageW(w, WM_CLOSE, 0, 0);
    // Joined before printing, so the dialog is finished and cannot draw into the RESULT line.
    dialog.join();
    printf("\nRESULT canceled=%d exported=%d\n", g_canceled ? 1 : 0, exported);
    fflush(stdout);
}

// OK and Cancel are both reported and both end the dialog. Just the length of the password is
// printed, because the test searches the screen to prove that the password itself never appears.
INT_PTR CALLBACK FormProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        WCHAR user[64], password[64];
        GetDlgItemTextW(dialog, 12, user, 64);
        GetDlgItemTextW(dialog, 14, password, 64);
        // Each UTF-16 unit is cut down to one char, which keeps the ASCII answers typed by the
        // test intact.
        std::string u(user, user + std::char_traits<char16_t>::length(user));
        std::string p(password, password + std::char_traits<char16_t>::length(password));
        printf("\nRESULT button=%d user=%s password-length=%zu ssl=%u\n", LOWORD(wParam), u.c_str(),
               p.size(), IsDlgButtonChecked(dialog, 15));
        fflush(stdout);
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    }
    return message == WM_INITDIALOG;
}

void FormScenario() {
    RegisterTemplates();
    platform::TerminalDialogAgent agent(stdin, stdout);
    platform::SetDialogAgent(&agent);
    DialogBoxParamW(nullptr, MAKEINTRESOURCEW(kForm), nullptr, FormProc, 0);
}

TEST(TerminalAgent, ProgressIsOneLineRedrawnInPlaceAndQCancels) {
    qbtest::PseudoTerminal t(ProgressScenario);
    ASSERT_TRUE(t.Started());
    ASSERT_TRUE(t.WaitFor("Exporting Inbox: item ")) << t.seen;
    ASSERT_TRUE(t.WaitFor(" of 200 (")) << t.seen;
    ASSERT_TRUE(t.WaitFor("%) | Subject: note ")) << t.seen;
    ASSERT_TRUE(t.WaitFor("items/s")) << t.seen;
    ASSERT_TRUE(t.WaitFor(" left")) << t.seen;
    // No line end follows: a progress dialog reacts to the single key.
    t.Type("q");
    ASSERT_TRUE(t.WaitFor("RESULT canceled=1")) << t.seen;
    EXPECT_EQ(t.Exit(), 0);
    // Redrawn in place: carriage returns and clear-to-end, no line per update.
    EXPECT_NE(t.seen.find("\r"), std::string::npos);
    EXPECT_NE(t.seen.find("\x1b[K"), std::string::npos);
    // The text from the first title up to RESULT includes the newline that ProgressScenario prints
    // before RESULT, so the limit of 2 leaves just one for the drawing itself.
    size_t first = t.seen.find("Exporting Inbox"), result = t.seen.find("RESULT");
    std::string drawn = t.seen.substr(first, result - first);
    EXPECT_LE(std::count(drawn.begin(), drawn.end(), '\n'), 2);
    // 9 is the length of "exported=", so the number starts right after it; stoul stops at the
    // first character that is not a digit.
    size_t exported = std::stoul(t.seen.substr(t.seen.find("exported=") + 9));
    EXPECT_LT(exported, 200u);
}

TEST(TerminalAgent, CtrlCCancelsTheProgressDialogToo) {
    qbtest::PseudoTerminal t(ProgressScenario);
    ASSERT_TRUE(t.WaitFor("items/s")) << t.seen;
    // Byte 3 is what Ctrl-C sends on a terminal.
    t.Type("\x03");
    ASSERT_TRUE(t.WaitFor("RESULT canceled=1")) << t.seen;
    EXPECT_EQ(t.Exit(), 0);  // the key cancelled: no signal killed the program
}

TEST(TerminalAgent, FormShowsTheFieldsAndTakesTypedAnswersWithoutEchoingPasswords) {
    qbtest::PseudoTerminal t(FormScenario);
    ASSERT_TRUE(t.WaitFor("=== Account ===")) << t.seen;
    ASSERT_TRUE(t.WaitFor("Number to change or press")) << t.seen;
    EXPECT_NE(t.seen.find("User Name:"), std::string::npos);
    EXPECT_NE(t.seen.find("<OK>*"), std::string::npos);
    t.Type("1\n");
    ASSERT_TRUE(t.WaitFor("New value: "));
    t.Type("alice\n");
    // Without clearing, the next wait would be met by the old prompt and the test would type
    // before the form was ready.
    t.seen.clear();
    ASSERT_TRUE(t.WaitFor("Number to change or press")) << t.seen;
    t.Type("2\n");
    ASSERT_TRUE(t.WaitFor("New value: "));
    t.Type("s3cr3t\n");
    t.seen.clear();
    // An echo would come before the redrawn form, so it is in seen by now.
    ASSERT_TRUE(t.WaitFor("Number to change or press")) << t.seen;
    // Six stars stand for the six characters of the password.
    EXPECT_NE(t.seen.find("[******]"), std::string::npos) << t.seen;
    EXPECT_EQ(t.seen.find("s3cr3t"), std::string::npos) << t.seen;
    t.seen.clear();  // each wait below sees only the form redrawn after the key
    t.Type("3\n");   // the check box
    ASSERT_TRUE(t.WaitFor("[x] Use SSL")) << t.seen;
    ASSERT_TRUE(t.WaitFor("Number to change or press")) << t.seen;
    t.Type("\n");  // Enter: the default button
    // button=1 is IDOK, and the length 6 shows that the hidden password reached the dialog whole.
    ASSERT_TRUE(t.WaitFor("RESULT button=1 user=alice password-length=6 ssl=1")) << t.seen;
    EXPECT_EQ(t.seen.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(t.Exit(), 0);
}

TEST(TerminalAgent, EndOfInputClosesTheFormAsCancel) {
    qbtest::PseudoTerminal t(FormScenario);
    ASSERT_TRUE(t.WaitFor("Number to change or press")) << t.seen;
    t.Type("\x04");  // Ctrl-D at the start of a line: end of input
    // button=2 is IDCANCEL, so FormProc got the same command as if Cancel had been chosen.
    ASSERT_TRUE(t.WaitFor("RESULT button=2")) << t.seen;
    EXPECT_EQ(t.Exit(), 0);
}

}  // namespace
