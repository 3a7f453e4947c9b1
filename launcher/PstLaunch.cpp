// pstlaunch: runs the library's export for every configuration file that
// matches the pattern on its command line, one after another on a worker
// thread, while a hidden window owns the library's dialogs and keeps a second
// instance from starting.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/DebugMapi.h"
#include "foundation/Translate.h"
#include "foundation/UTF.h"
#include "platform/Win32.h"
#include "setup/Quickbind.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);
int ParseCommandLine(char* commandLine);
DWORD WINAPI ExportThreadProc(LPVOID window);
LRESULT CALLBACK LauncherWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

namespace {

HINSTANCE g_instance = nullptr;
char* g_pattern = nullptr;  // the first word of the command line; freed after the loop
std::atomic<int> g_failed{0};

const WCHAR kClassName[] = u"CarrovexClass";
const WCHAR kTitle[] = u"Carrovex";

// The export may leave a one-line account of what it did (for example
// "exported 12 items" or "skipped: the file names no export") in this
// variable; the launcher clears it before each export.
const char kSummaryVariable[] = "QUICKBIND_EXPORT_SUMMARY";

// One line per configuration file, so a script sees what happened to each:
// the export's own account when it left one, else what its result says.
void Report(const char* path, int result) {
    const char* name = path ? path : "(no configuration file)";
    const char* left = getenv(kSummaryVariable);
    std::string summary = left ? left : "";
    if (result == 0) {
        printf("%s: %s\n", name, summary.empty() ? "exported" : summary.c_str());
    } else if (result == static_cast<int>(MAPI_E_USER_CANCEL)) {
        printf("%s: %s\n", name, summary.empty() ? "cancelled" : summary.c_str());
    } else {
        if (summary.compare(0, 8, "failed: ") == 0)
            summary.erase(0, 8);
        if (summary.empty()) {
            char code[160];
            snprintf(code, sizeof code, "0x%08x %s", static_cast<unsigned>(result),
                     GetHResultName(result));
            summary = code;
        }
        printf("%s: failed: %s\n", name, summary.c_str());
        ++g_failed;
    }
    fflush(stdout);
}

void Export(HWND window, const char* path) {
    unsetenv(kSummaryVariable);
    int result = CarrovexFile(window, path, nullptr, nullptr);
    Report(path, result);
}

void Refuse(const std::string& path) {
    printf("%s: failed: the path is longer than %d characters\n", path.c_str(), MAX_PATH - 1);
    fflush(stdout);
    ++g_failed;
}

}  // namespace

int ParseCommandLine(char* commandLine) {
    // Words are cut at blanks only: quotes and tabs mean nothing here.
    std::vector<char*> words;
    static char programName[MAX_PATH];
    GetModuleFileNameA(nullptr, programName, MAX_PATH);
    words.push_back(programName);
    for (char* p = commandLine; p && *p;) {
        while (*p == ' ')
            ++p;
        if (!*p)
            break;
        words.push_back(p);
        while (*p && *p != ' ')
            ++p;
        if (*p)
            *p++ = '\0';
    }
    if (words.size() < 2)
        return 0;
    if (!g_pattern)
        g_pattern = _strdup(words[1]);
    return 1;
}

DWORD WINAPI ExportThreadProc(LPVOID parameter) {
    HWND window = static_cast<HWND>(parameter);
    if (!g_pattern) {
        Export(window, nullptr);
    } else if (strlen(g_pattern) >= MAX_PATH) {
        Refuse(g_pattern);
    } else {
        char path[MAX_PATH];
        strcpy(path, g_pattern);
        char* cut = strrchr(path, '\\');
        char* slash = strrchr(path, '/');
        if (!cut || (slash && slash > cut))
            cut = slash;
        size_t directory = cut ? static_cast<size_t>(cut - path) + 1 : 0;
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA(g_pattern, &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                size_t name = strlen(found.cFileName);
                if (directory + name >= MAX_PATH) {
                    Refuse(std::string(path, directory) + found.cFileName);
                    continue;
                }
                memcpy(path + directory, found.cFileName, name + 1);
                Export(window, path);
            } while (FindNextFileA(search, &found));
            FindClose(search);
        }
    }
    PostMessageW(window, WM_CLOSE, 0, 0);
    return 0;
}

LRESULT CALLBACK LauncherWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
    g_instance = instance;
    if (FindWindowW(kClassName, kTitle)) {
        fprintf(stderr, "pstlaunch: another pstlaunch is running; nothing done\n");
        return 0;
    }
    g_pattern = nullptr;
    ParseCommandLine(commandLine);

    WNDCLASSW wc{};
    wc.lpfnWndProc = LauncherWndProc;
    wc.hInstance = g_instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_WINDOW + 1));
    wc.lpszClassName = kClassName;
    RegisterClassW(&wc);
    HWND window = CreateWindowW(kClassName, kTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0,
                                CW_USEDEFAULT, 0, nullptr, nullptr, g_instance, nullptr);
    if (!window) {
        // Windows' pstlaunch ends silently with 0 here; a script should know.
        fprintf(stderr, "pstlaunch: the program's window could not be made\n");
        free(g_pattern);
        return 1;
    }

    HANDLE worker = CreateThread(nullptr, 0, ExportThreadProc, window, 0, nullptr);
    if (!worker) {
        WString text;
        MultiByteToUnicode(Translate("Failed to create the thread."), CP_UTF8, text);
        if (text.size() > 4096)
            text.resize(4096);
        MessageBoxW(GetForegroundWindow(), text.c_str(), nullptr, MB_OK);
        free(g_pattern);
        return 1;
    }
    CloseHandle(worker);

    MSG msg{};
    while (GetMessageW(&msg, nullptr, 0, 0)) {
        if (!TranslateAcceleratorW(window, nullptr, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    free(g_pattern);
    g_pattern = nullptr;
    // Non-zero when any export failed, so a script is not told all went well.
    return g_failed ? 1 : static_cast<int>(msg.wParam);
}

int main(int argc, char** argv) {
    return platform::RunWinMain(WinMain, argc, argv);
}
