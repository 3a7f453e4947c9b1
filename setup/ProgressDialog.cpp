#include "setup/ProgressDialog.h"

#include <atomic>
#include <mutex>

#include "foundation/Translate.h"
#include "foundation/UTF.h"
#include "foundation/Windows.h"
#include "setup/Resources.h"

namespace {

const size_t kTextChars = 4096;

// The cancel flag is written by the dialog thread and read by the export
// thread between items: one atomic byte.
std::atomic<unsigned char> g_canceled{0};

std::atomic<unsigned> g_total{1};
std::atomic<unsigned> g_current{0};
std::atomic<unsigned> g_percent{0};

// Start, initialisation and close are ordered by this lock: a close that
// comes before the window has initialised is remembered, and the dialog then
// ends as it opens; a start while a window is open or opening starts no
// second thread.
std::mutex g_lock;
HWND g_window = nullptr;        // recorded at initialisation, forgotten as the dialog ends
bool g_threadRunning = false;   // from StartProgress until the dialog thread is done
bool g_closeRequested = false;  // CloseProgress came before the window was recorded
bool g_runOpen = false;         // an export run: from its first StartProgress to CloseProgress
bool g_captionShown = false;
HWND g_rangeWindow = nullptr;  // the window whose bar last got g_rangeTotal as its range
unsigned g_rangeTotal = 0;
WString g_folderCaption;
HANDLE g_threadDone = nullptr;  // manual-reset: set while no dialog thread runs

HANDLE ThreadDone() {
    // Made under g_lock by the first StartProgress or CloseProgress.
    if (!g_threadDone)
        g_threadDone = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    return g_threadDone;
}

WString Wide(const char* text) {
    WString out;
    MultiByteToUnicode(Translate(text), CP_UTF8, out);
    return out;
}

WString Format(const char* format, ...) {
    WString wideFormat = Wide(format);
    va_list args;
    va_start(args, format);
    WString out = platform::FormatWideV(kTextChars - 1, wideFormat.c_str(), args);
    va_end(args);
    return out;
}

unsigned Percent(unsigned n, unsigned total) {
    return total ? static_cast<unsigned>(static_cast<unsigned long long>(n) * 100 / total) : 0;
}

HWND RecordedWindow() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_window;
}

void Forget(HWND dialog) {
    std::lock_guard<std::mutex> g(g_lock);
    if (g_window == dialog)
        g_window = nullptr;
    if (g_rangeWindow == dialog)
        g_rangeWindow = nullptr;
}

}  // namespace

void SetExportCanceled(bool canceled) {
    g_canceled = canceled ? 1 : 0;
}

bool IsExportCanceled() {
    return g_canceled != 0;
}

void StartProgress(HWND owner, unsigned total) {
    HANDLE done;
    for (;;) {
        {
            std::lock_guard<std::mutex> g(g_lock);
            done = ThreadDone();
            // A dialog that is closing is waited for; an open or opening one is kept.
            if (!(g_threadRunning && g_closeRequested))
                break;
        }
        WaitForSingleObject(done, INFINITE);
    }
    std::lock_guard<std::mutex> g(g_lock);
    g_total = total ? total : 1;
    if (!g_runOpen) {
        g_runOpen = true;
        g_canceled = 0;
    }
    if (g_threadRunning || g_canceled)
        return;
    g_closeRequested = false;
    g_threadRunning = true;
    ResetEvent(done);
    if (_beginthread(ProgressThreadProc, 0, owner) == static_cast<uintptr_t>(-1)) {
        // No window then; the export goes on without one.
        g_threadRunning = false;
        SetEvent(done);
    }
}

void ProgressThreadProc(void* owner) {
    DialogBoxParamW(ResourceInstance(), MAKEINTRESOURCEW(IDD_PROGRESS), static_cast<HWND>(owner),
                    ProgressDialogProc, 0);
    std::lock_guard<std::mutex> g(g_lock);
    g_window = nullptr;
    g_rangeWindow = nullptr;
    g_threadRunning = false;
    g_closeRequested = false;
    SetEvent(ThreadDone());
}

void UpdateProgress(unsigned n) {
    unsigned total = g_total;
    g_current = n;
    g_percent = Percent(n, total);
    HWND window;
    WString caption;
    bool newRange;
    {
        std::lock_guard<std::mutex> g(g_lock);
        window = g_window;
        if (!window)
            return;
        if (!g_captionShown) {
            caption = g_folderCaption;
            g_captionShown = true;
        }
        // Each send waits for the dialog's thread: the range goes only when it changes.
        newRange = g_rangeWindow != window || g_rangeTotal != total;
        g_rangeWindow = window;
        g_rangeTotal = total;
    }
    // Sent to the dialog's thread, outside the lock: its handlers take it too.
    if (!caption.empty())
        SetWindowTextW(window, caption.c_str());
    WString line = Format("Exporting message %ld of %ld - %d%% completed", static_cast<long>(n),
                          static_cast<long>(total), static_cast<int>(g_percent.load()));
    SetDlgItemTextW(window, IDC_PROGRESS_COUNT, line.c_str());
    if (newRange)
        SendDlgItemMessageW(window, IDC_PROGRESS_BAR, PBM_SETRANGE32, 0,
                            static_cast<LPARAM>(total));
    SendDlgItemMessageW(window, IDC_PROGRESS_BAR, PBM_SETPOS, n, 0);
}

void SetProgressFolder(const WCHAR* folderName) {
    WString caption = Format("Exporting %s", folderName ? folderName : u"");
    HWND window;
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_folderCaption = caption;
        window = g_window;
        g_captionShown = window != nullptr;
    }
    if (window)
        SetWindowTextW(window, caption.c_str());
}

void SetProgressSubject(const WCHAR* subject) {
    HWND window = RecordedWindow();
    if (!window)
        return;
    if (subject) {
        WString line = Format("Subject: %s", subject);
        SetDlgItemTextW(window, IDC_PROGRESS_SUBJECT, line.c_str());
    } else {
        SetDlgItemTextW(window, IDC_PROGRESS_SUBJECT, u"");
        SetDlgItemTextW(window, IDC_PROGRESS_COUNT, u"");
    }
}

void CloseProgress() {
    HWND window;
    HANDLE done;
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_runOpen = false;
        done = ThreadDone();
        if (!g_threadRunning)
            return;
        window = g_window;
        // Remembered also for a window not yet recorded: it ends as it initialises.
        g_closeRequested = true;
    }
    if (window)
        SendMessageW(window, WM_CLOSE, 0, 0);
    WaitForSingleObject(done, INFINITE);
}

INT_PTR CALLBACK ProgressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG: {
            {
                std::lock_guard<std::mutex> g(g_lock);
                if (g_closeRequested) {
                    EndDialog(dialog, IDCANCEL);
                    return TRUE;
                }
                g_captionShown = false;
                g_window = dialog;
            }
            CenterWindow(dialog);
            WString caption = Wide("Exporting Folder");
            SetWindowTextW(dialog, caption.c_str());
            unsigned total = g_total;
            g_percent = Percent(g_current, total);
            WString line = Format("Exporting message 0 of %ld - %d%% completed",
                                  static_cast<long>(total), static_cast<int>(g_percent.load()));
            SetDlgItemTextW(dialog, IDC_PROGRESS_COUNT, line.c_str());
            SetDlgItemTextW(dialog, IDC_PROGRESS_SUBJECT, u"");
            SetDlgItemTextW(dialog, IDCANCEL, Wide("Cancel").c_str());
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDCANCEL) {
                g_canceled = 1;
                Forget(dialog);
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            return FALSE;
        case WM_CLOSE:
            Forget(dialog);
            EndDialog(dialog, IDOK);
            return TRUE;
        default:
            return FALSE;
    }
}
