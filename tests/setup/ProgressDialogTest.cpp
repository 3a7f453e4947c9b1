#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Win32.h"
#include "setup/ProgressDialog.h"
#include "setup/Resources.h"
#include "tests/support/DialogScript.h"

namespace {

std::string Utf8(const WString& s) {
    std::string out;
    for (char16_t c : s)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

std::string Text(HWND dialog, int id) {
    WCHAR buffer[8192];
    GetDlgItemTextW(dialog, id, buffer, 8192);
    return Utf8(buffer);
}

std::string Caption(HWND dialog) {
    WCHAR buffer[512];
    GetWindowTextW(dialog, buffer, 512);
    return Utf8(buffer);
}

bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        Sleep(5);
    }
    return true;
}

// The progress dialog's window, once its script has seen it open.
struct Opened {
    std::atomic<HWND> window{nullptr};
    std::function<void(platform::DialogSession&)> Step() {
        return [this](platform::DialogSession& d) { window = d.Window(); };
    }
    HWND Wait() {
        WaitFor([this] { return window.load() != nullptr; });
        return window;
    }
};

TEST(ProgressDialog, CountLineCaptionBarAndSubjectFollowTheExport) {
    qbtest::DialogScript script;
    Opened opened;
    script.ExpectDialog(IDD_PROGRESS).Do(opened.Step()).StaysOpen();
    StartProgress(nullptr, 4);
    HWND dialog = opened.Wait();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Caption(dialog), "Exporting Folder");
    EXPECT_EQ(Text(dialog, IDC_PROGRESS_COUNT), "Exporting message 0 of 4 - 0% completed");
    EXPECT_EQ(Text(dialog, IDC_PROGRESS_SUBJECT), "");
    EXPECT_EQ(Text(dialog, IDCANCEL), "Cancel");

    SetProgressFolder(u"Inbox");
    EXPECT_EQ(Caption(dialog), "Exporting Inbox");
    const char* lines[] = {
        "Exporting message 0 of 4 - 0% completed", "Exporting message 1 of 4 - 25% completed",
        "Exporting message 2 of 4 - 50% completed", "Exporting message 3 of 4 - 75% completed"};
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_FALSE(IsExportCanceled());
        UpdateProgress(i);
        SetProgressSubject(u"Quarterly report");
        EXPECT_EQ(Text(dialog, IDC_PROGRESS_COUNT), lines[i]);
        EXPECT_EQ(SendDlgItemMessageW(dialog, IDC_PROGRESS_BAR, PBM_GETPOS, 0, 0), (LRESULT)i);
        EXPECT_EQ(SendDlgItemMessageW(dialog, IDC_PROGRESS_BAR, PBM_GETRANGE, FALSE, 0), 4);
    }
    EXPECT_EQ(Text(dialog, IDC_PROGRESS_SUBJECT), "Subject: Quarterly report");

    // A long subject is cut at the 4096-character buffer.
    WString subject(5000, u'x');
    SetProgressSubject(subject.c_str());
    EXPECT_EQ(Text(dialog, IDC_PROGRESS_SUBJECT).size(), 4095u);
    SetProgressSubject(nullptr);
    EXPECT_EQ(Text(dialog, IDC_PROGRESS_SUBJECT), "");
    EXPECT_EQ(Text(dialog, IDC_PROGRESS_COUNT), "");

    // A second folder keeps the one window, with its own caption and total.
    StartProgress(nullptr, 2);
    SetProgressFolder(u"Sent Items");
    UpdateProgress(1);
    EXPECT_EQ(Caption(dialog), "Exporting Sent Items");
    EXPECT_EQ(Text(dialog, IDC_PROGRESS_COUNT), "Exporting message 1 of 2 - 50% completed");
    EXPECT_EQ(platform::DialogsStarted(), 1);

    CloseProgress();
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_FALSE(IsExportCanceled());
}

TEST(ProgressDialog, FolderNameGivenBeforeTheWindowOpensShowsWithTheFirstUpdate) {
    qbtest::DialogScript script;
    Opened opened;
    platform::DelayDialogStarts(100);
    script.ExpectDialog(IDD_PROGRESS).Do(opened.Step()).StaysOpen();
    StartProgress(nullptr, 3);
    SetProgressFolder(u"Calendar");
    UpdateProgress(0);  // before the window: only recorded
    HWND dialog = opened.Wait();
    EXPECT_EQ(Caption(dialog), "Exporting Folder");
    UpdateProgress(1);
    EXPECT_EQ(Caption(dialog), "Exporting Calendar");
    CloseProgress();
}

TEST(ProgressDialog, CancelStopsTheExportForTheRestOfTheRunOnly) {
    qbtest::DialogScript script;
    Opened first;
    script.ExpectDialog(IDD_PROGRESS)
        .Do(first.Step())
        .WaitUntil([](const platform::DialogView& v) {
            return v.Text(IDC_PROGRESS_COUNT).find("message 2 of 5") != std::string::npos;
        })
        .Click(IDCANCEL);
    // The export: each item checks the flag first; the third item is slow,
    // and the user cancels while it runs.
    StartProgress(nullptr, 5);
    SetProgressFolder(u"Inbox");
    ASSERT_NE(first.Wait(), nullptr);
    int exported = 0;
    for (unsigned i = 0; i < 5; ++i) {
        if (IsExportCanceled())
            break;
        UpdateProgress(i);
        if (i == 2) {
            EXPECT_TRUE(WaitFor([] { return IsExportCanceled(); }));
        }
        ++exported;
    }
    EXPECT_EQ(exported, 3);
    EXPECT_TRUE(WaitFor([] { return platform::ChildWindows(nullptr).empty(); }));

    // The next folder of the same run opens no window and keeps the cancel.
    StartProgress(nullptr, 7);
    EXPECT_TRUE(IsExportCanceled());
    CloseProgress();
    EXPECT_EQ(platform::DialogsStarted(), 1);

    // The next export starts with a clear flag and a window of its own.
    Opened opened;
    script.ExpectDialog(IDD_PROGRESS).Do(opened.Step()).StaysOpen();
    StartProgress(nullptr, 1);
    EXPECT_FALSE(IsExportCanceled());
    EXPECT_NE(opened.Wait(), nullptr);
    CloseProgress();
    EXPECT_FALSE(IsExportCanceled());
    EXPECT_EQ(platform::DialogsStarted(), 2);
}

TEST(ProgressDialog, CloseBeforeTheWindowInitialisedLeavesNoneAndStartsNoSecondThread) {
    qbtest::DialogScript script;  // nothing may be shown: the dialog ends as it opens
    platform::DelayDialogStarts(200);
    StartProgress(nullptr, 5);
    StartProgress(nullptr, 5);  // races the first: no second thread
    UpdateProgress(1);
    SetProgressSubject(u"early");
    CloseProgress();
    EXPECT_EQ(platform::DialogsStarted(), 1);
    EXPECT_TRUE(platform::ChildWindows(nullptr).empty());
    EXPECT_FALSE(IsExportCanceled());

    // A start right after the close opens a fresh window.
    platform::DelayDialogStarts(0);
    Opened opened;
    script.ExpectDialog(IDD_PROGRESS).Do(opened.Step()).StaysOpen();
    StartProgress(nullptr, 2);
    EXPECT_NE(opened.Wait(), nullptr);
    CloseProgress();
    EXPECT_EQ(platform::DialogsStarted(), 2);
}

TEST(ProgressDialog, WithoutAThreadTheExportGoesOnWithoutAWindow) {
    qbtest::DialogScript script;
    platform::FailThreadStarts(1);
    StartProgress(nullptr, 3);
    UpdateProgress(0);
    SetProgressFolder(u"Inbox");
    SetProgressSubject(u"x");
    EXPECT_FALSE(IsExportCanceled());
    CloseProgress();
    EXPECT_EQ(platform::DialogsStarted(), 0);
}

}  // namespace
