#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/Win32.h"
#include "tests/support/DialogScript.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/TestSupport.h"

namespace {

const int kTemplate = 900;
const DWORD kChild = WS_CHILD | WS_VISIBLE | WS_TABSTOP;

void RegisterTestTemplate() {
    platform::RegisterDialogTemplate(
        kTemplate,
        {WS_POPUP | WS_CAPTION | DS_MODALFRAME,
         0,
         0,
         200,
         120,
         "Test",
         "MS Sans Serif",
         8,
         {
             {10, "STATIC", WS_CHILD | WS_VISIBLE, 5, 5, 60, 8, "Name:"},
             {11, "EDIT", kChild, 70, 5, 100, 12, ""},
             {12, "EDIT", kChild | ES_NUMBER, 70, 20, 100, 12, ""},
             {13, "EDIT", kChild | ES_PASSWORD, 70, 35, 100, 12, ""},
             {20, "BUTTON", kChild | BS_AUTOCHECKBOX, 5, 50, 60, 10, "Check"},
             {21, "BUTTON", kChild | WS_GROUP | BS_AUTORADIOBUTTON, 5, 60, 60, 10, "One"},
             {22, "BUTTON", kChild | BS_AUTORADIOBUTTON, 70, 60, 60, 10, "Two"},
             {30, "COMBOBOX", kChild | WS_GROUP | CBS_DROPDOWN | CBS_SORT, 5, 75, 100, 40, ""},
             {31, "COMBOBOX", kChild | CBS_DROPDOWNLIST, 110, 75, 80, 40, ""},
             {40, "msctls_progress32", WS_CHILD | WS_VISIBLE, 5, 90, 190, 8, ""},
             {41, "BUTTON", WS_CHILD | BS_PUSHBUTTON, 5, 100, 40, 12, "Hidden"},
             {IDOK, "BUTTON", kChild | BS_DEFPUSHBUTTON, 60, 100, 40, 12, "OK"},
             {IDCANCEL, "BUTTON", kChild | BS_PUSHBUTTON, 110, 100, 40, 12, "Cancel"},
         }});
    // The same without its progress bar: a dialog that waits for an answer.
    platform::DialogTemplate plain = *platform::FindDialogTemplate(kTemplate);
    plain.items.erase(plain.items.begin() + 9);
    platform::RegisterDialogTemplate(kTemplate + 2, plain);
}

// Records the commands; OK and Cancel end the dialog with their id.
std::vector<std::pair<int, int>> g_commands;
INT_PTR CALLBACK TestProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        g_commands.clear();
        SendDlgItemMessageW(dialog, 11, EM_LIMITTEXT, 5, 0);
        SendDlgItemMessageW(dialog, 30, CB_ADDSTRING, 0, (LPARAM)u"pear");
        SendDlgItemMessageW(dialog, 30, CB_ADDSTRING, 0, (LPARAM)u"Apple");
        SendDlgItemMessageW(dialog, 30, CB_INSERTSTRING, (WPARAM)-1, (LPARAM)u"zz first?");
        SendDlgItemMessageW(dialog, 30, CB_INSERTSTRING, 0, (LPARAM)u"Banana");
        SendDlgItemMessageW(dialog, 31, CB_ADDSTRING, 0, (LPARAM)u"b");
        SendDlgItemMessageW(dialog, 31, CB_ADDSTRING, 0, (LPARAM)u"a");
        SendDlgItemMessageW(dialog, 40, PBM_SETRANGE32, 0, 8);
        SendDlgItemMessageW(dialog, 40, PBM_SETPOS, 9, 0);  // clamped
        return TRUE;
    }
    if (message == WM_COMMAND) {
        g_commands.push_back({LOWORD(wParam), HIWORD(wParam)});
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)
            EndDialog(dialog, LOWORD(wParam) == IDOK ? 100 : 200);
        return TRUE;
    }
    return FALSE;
}

INT_PTR RunTestDialog(int id = kTemplate) {
    RegisterTestTemplate();
    return DialogBoxParamW(nullptr, MAKEINTRESOURCEW(id), nullptr, TestProc, 0);
}

TEST(DialogBox, ControlsKeepWhatAPersonAndTheProgramGiveThem) {
    qbtest::DialogScript script;
    script.ExpectDialog(kTemplate)
        .Do([](platform::DialogSession& d) {
            platform::DialogView v = d.View();
            EXPECT_EQ(v.caption, "Test");
            EXPECT_EQ(v.Find(30)->items,
                      (std::vector<std::string>{"Banana", "Apple", "pear", "zz first?"}));
            EXPECT_EQ(v.Find(31)->items, (std::vector<std::string>{"b", "a"}));  // unsorted
            EXPECT_EQ(v.Find(40)->position, 8);
            EXPECT_TRUE(v.Find(IDOK)->isDefault);
            EXPECT_TRUE(v.Find(13)->password);
            EXPECT_FALSE(v.Find(41)->visible);
            EXPECT_TRUE(v.HasProgress());
        })
        .SetText(11, "abcdefgh")  // cut at the limit of 5
        .SetText(12, "993")
        .SetText(13, "secret")
        .Click(20)
        .Click(21)
        .Click(22)
        .Select(31, 1)
        .SetText(30, "typed")
        .Do([](platform::DialogSession& d) {
            EXPECT_FALSE(d.SetText(12, "99a"));  // digits only
            EXPECT_FALSE(d.Click(41));           // hidden
            EXPECT_FALSE(d.SetText(31, "x"));    // a list without a field
            EXPECT_FALSE(d.Select(31, 5));
            HWND w = d.Window();
            WCHAR buffer[64];
            GetDlgItemTextW(w, 11, buffer, 64);
            EXPECT_EQ(WString(buffer), u"abcde");
            BOOL ok = FALSE;
            EXPECT_EQ(GetDlgItemInt(w, 12, &ok, FALSE), 993u);
            EXPECT_TRUE(ok);
            EXPECT_EQ(IsDlgButtonChecked(w, 20), (UINT)BST_CHECKED);
            EXPECT_EQ(IsDlgButtonChecked(w, 21), (UINT)BST_UNCHECKED);  // one of a group
            EXPECT_EQ(IsDlgButtonChecked(w, 22), (UINT)BST_CHECKED);
            EXPECT_EQ(SendDlgItemMessageW(w, 31, CB_GETCURSEL, 0, 0), 1);
            GetDlgItemTextW(w, 31, buffer, 64);
            EXPECT_EQ(WString(buffer), u"a");
            EXPECT_EQ(SendDlgItemMessageW(w, 30, CB_GETCURSEL, 0, 0), CB_ERR);
            GetDlgItemTextW(w, 30, buffer, 3);  // cut to the buffer
            EXPECT_EQ(WString(buffer), u"ty");
            EXPECT_EQ(platform::DescribeDialog(d.View()).find("secret"), std::string::npos);
        })
        .Enter();
    EXPECT_EQ(RunTestDialog(), 100);
    std::vector<std::pair<int, int>> clicks;
    for (auto c : g_commands)
        if (c.second == BN_CLICKED)
            clicks.push_back(c);
    EXPECT_EQ(clicks, (std::vector<std::pair<int, int>>{{20, 0}, {21, 0}, {22, 0}, {IDOK, 0}}));
}

TEST(DialogBox, EnterEscapeAndTheCloseBoxGiveTheDefaultRules) {
    const struct {
        void (platform::DialogSession::*act)();
        INT_PTR result;
        int command;
    } cases[] = {
        {&platform::DialogSession::Enter, 100, IDOK},
        {&platform::DialogSession::Escape, 200, IDCANCEL},
        {&platform::DialogSession::Close, 200, IDCANCEL},
    };
    for (const auto& c : cases) {
        qbtest::DialogScript script;
        auto act = c.act;
        script.ExpectDialog(kTemplate).Do([act](platform::DialogSession& d) { (d.*act)(); });
        EXPECT_EQ(RunTestDialog(), c.result);
        ASSERT_FALSE(g_commands.empty());
        EXPECT_EQ(g_commands.back().first, c.command);
    }
    EXPECT_TRUE(platform::ChildWindows(nullptr).empty());
}

TEST(DialogBox, AnUnscriptedDialogFailsAndIsCancelled) {
    qbtest::DialogScript script;
    std::vector<std::string> failures;
    script.Agent().onFailure = [&](const std::string& why) { failures.push_back(why); };
    EXPECT_EQ(RunTestDialog(), 200);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("unscripted dialog 900 [Test]"), std::string::npos);

    // A script that leaves the dialog open fails too.
    failures.clear();
    script.ExpectDialog(kTemplate).Click(20);
    EXPECT_EQ(RunTestDialog(), 200);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("still open"), std::string::npos);

    failures.clear();
    script.ExpectMessageBox(IDOK, "x");
    EXPECT_EQ(RunTestDialog(), 200);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("expected a message box"), std::string::npos);
    EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(901), nullptr, TestProc, 0), -1);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_RESOURCE_NAME_NOT_FOUND);
}

TEST(DialogBox, NonInteractiveAgentTakesEnterThenCancelAndLogsWhatItSaw) {
    platform::NonInteractiveDialogAgent quiet;
    platform::SetDialogAgent(&quiet);
    platform::ClearDebugOutput();
    EXPECT_EQ(RunTestDialog(kTemplate + 2), 100);
    std::string log = platform::DebugOutput();
    EXPECT_NE(log.find("dialog 902 [Test]"), std::string::npos);
    EXPECT_NE(log.find("-> Enter (no one to ask)"), std::string::npos);

    OPENFILENAMEW ofn{};
    WCHAR file[64] = {0};
    ofn.lpstrFile = file;
    ofn.nMaxFile = 64;
    ofn.lpstrTitle = u"Browse";
    EXPECT_FALSE(GetOpenFileNameW(&ofn));
    EXPECT_NE(platform::DebugOutput().find("file chooser [Browse] -> Cancel"), std::string::npos);
    platform::SetDialogAgent(nullptr);
}

TEST(DialogBox, NonInteractiveAgentFollowsAProgressDialogAsPlainLines) {
    platform::NonInteractiveDialogAgent quiet;
    platform::SetDialogAgent(&quiet);
    platform::ClearDebugOutput();
    INT_PTR result = 0;
    std::thread dialog([&result] { result = RunTestDialog(); });
    HWND w = nullptr;
    for (int i = 0; i < 1000 && !w; ++i) {
        std::vector<HWND> top = platform::ChildWindows(nullptr);
        if (!top.empty())
            w = top[0];
        else
            Sleep(5);
    }
    ASSERT_NE(w, nullptr);
    const char16_t* folders[] = {u"Exporting Inbox", u"Exporting Sent Items"};
    for (const char16_t* folder : folders) {
        SetWindowTextW(w, folder);
        SendDlgItemMessageW(w, 40, PBM_SETRANGE32, 0, 4);
        SendDlgItemMessageW(w, 40, PBM_SETPOS, 3, 0);
        Sleep(450);
    }
    SendMessageW(w, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    dialog.join();
    EXPECT_EQ(result, 100);
    std::string log = platform::DebugOutput();
    EXPECT_NE(log.find("Exporting Inbox: item 3 of 4 (75%)"), std::string::npos) << log;
    EXPECT_NE(log.find("\nExporting Sent Items: item 3 of 4 (75%)"), std::string::npos) << log;
    platform::SetDialogAgent(nullptr);
}

TEST(DialogBox, FileChooserTakesTheChosenPathWhenItFitsAndExists) {
    qbtest::DialogScript script;
    std::string dir = qbtest::StateDir();
    std::string path = dir + "/mail.pst";
    qbtest::WriteFile(path, "x");
    WCHAR file[4096];
    OPENFILENAMEW ofn{};
    ofn.lpstrFilter = u"PST File (*.pst)\0*.pst\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.lpstrTitle = u"Browse for PST File";
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
    const struct {
        std::string answer;
        DWORD size;
        BOOL chosen;
    } cases[] = {
        {path, 4096, TRUE},
        {"", 4096, FALSE},                    // cancelled
        {dir + "/missing.pst", 4096, FALSE},  // must exist
        {path, (DWORD)path.size(), FALSE},    // no room for the terminator
    };
    for (const auto& c : cases) {
        script.ExpectOpenFile(c.answer);
        file[0] = 0;
        ofn.nMaxFile = c.size;
        EXPECT_EQ(GetOpenFileNameW(&ofn), c.chosen) << c.answer;
        if (c.chosen) {
            WString wide(path.begin(), path.end());
            EXPECT_EQ(WString(file), wide);
            EXPECT_EQ(ofn.nFileExtension, wide.size() - 3);
        }
    }
    std::vector<platform::OpenFileRequest> shown = script.Agent().FileChoosersShown();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].title, "Browse for PST File");
    ASSERT_EQ(shown[0].filters.size(), 1u);
    EXPECT_EQ(shown[0].filters[0].second, "*.pst");
}

LRESULT CALLBACK RecordingProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    static std::atomic<DWORD>* thread = nullptr;
    if (message == WM_CREATE)
        thread = static_cast<std::atomic<DWORD>*>(
            reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    if (message == WM_USER && thread) {
        *thread = GetCurrentThreadId();
        return static_cast<LRESULT>(wParam + 1);
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(7);
        return 0;
    }
    return DefWindowProcW(w, message, wParam, lParam);
}

TEST(WindowMessages, SentMessagesRunOnTheWindowsThreadAndTheLoopEndsWithQuit) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = u"TestClass";
    ASSERT_NE(RegisterClassW(&wc), 0);
    EXPECT_EQ(RegisterClassW(&wc), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CLASS_ALREADY_EXISTS);
    std::atomic<DWORD> ranOn{0};
    HWND w = CreateWindowW(u"TestClass", u"Title", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0,
                           CW_USEDEFAULT, 0, nullptr, nullptr, nullptr, &ranOn);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(FindWindowW(u"testclass", u"Title"), w);
    EXPECT_EQ(FindWindowW(u"TestClass", u"Other"), nullptr);

    LRESULT answer = 0;
    BOOL destroyedThere = TRUE;
    std::thread other([&] {
        answer = SendMessageW(w, WM_USER, 41, 0);
        destroyedThere = DestroyWindow(w);  // not its thread
        PostMessageW(w, WM_CLOSE, 0, 0);
    });
    MSG msg;
    int dispatched = 0;
    while (GetMessageW(&msg, nullptr, 0, 0)) {
        TranslateAcceleratorW(w, nullptr, &msg);
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        ++dispatched;
    }
    other.join();
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(ranOn.load(), GetCurrentThreadId());
    EXPECT_FALSE(destroyedThere);
    EXPECT_EQ(msg.message, (UINT)WM_QUIT);
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_EQ(dispatched, 1);  // the posted WM_CLOSE: DefWindowProcW destroyed the window
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(SendMessageW(w, WM_USER, 0, 0), 0);
}

TEST(WindowMessages, FindWindowSeesAWindowOfAnotherProcessWithTheSameStateFolder) {
    auto other = std::make_unique<qbtest::WindowHolder>(u"CarrovexClass", u"Carrovex");
    ASSERT_TRUE(other->Held());
    EXPECT_NE(FindWindowW(u"CarrovexClass", u"Carrovex"), nullptr);
    EXPECT_EQ(FindWindowW(u"CarrovexClass", u"Other"), nullptr);
    // Another state folder is another machine.
    std::string elsewhere = qbtest::TempDir();
    std::string mine = getenv("QUICKBIND_HOME");
    setenv("QUICKBIND_HOME", elsewhere.c_str(), 1);
    EXPECT_EQ(FindWindowW(u"CarrovexClass", u"Carrovex"), nullptr);
    setenv("QUICKBIND_HOME", mine.c_str(), 1);
    other.reset();
    EXPECT_EQ(FindWindowW(u"CarrovexClass", u"Carrovex"), nullptr);
}

TEST(WindowMessages, CreationCanBeMadeToFail) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"C";
    RegisterClassW(&wc);
    EXPECT_EQ(CreateWindowW(u"Unknown", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    platform::FailWindowCreation(1);
    EXPECT_EQ(CreateWindowW(u"C", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
    HWND w = CreateWindowW(u"C", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(w, nullptr);
    EXPECT_TRUE(DestroyWindow(w));
}

}  // namespace
