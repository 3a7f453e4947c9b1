/*
 * Rebuilds from argv the single command-line string that a WinMain function expects, quoting each
 * argument where needed, then calls that function with a writable copy and returns its result.
 */
#include "platform/base/win32_winmain.h"

#include <vector>

namespace {

std::string Quote(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // One backslash before a quote becomes three: two stand for the backslash, the third
        // escapes the quote.
        if (c == '"')
            out.append(backslashes * 2 + 1, '\\');
        else
            out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // Doubled so that trailing backslashes do not escape the closing quote.
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

}  // namespace

namespace platform {

std::string CommandLineTail(int argc, char** argv) {
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            tail += ' ';
        tail += Quote(argv[i] ? argv[i] : "");
    }
    return tail;
}

int RunWinMain(WinMainProc winMain, int argc, char** argv) {
    std::string tail = CommandLineTail(argc, argv);
    // This copy lives only until winMain returns.
    std::vector<char> buffer(tail.begin(), tail.end());
    buffer.push_back('\0');
    // The program's own module is the null handle, as GetModuleHandle(NULL) gives.
    return winMain(nullptr, nullptr, buffer.data(), SW_SHOWDEFAULT);
}

}  // namespace platform
