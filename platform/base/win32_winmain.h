// The Windows program entry on Linux: main hands WinMain the command-line tail
// that Windows would have passed for the same arguments.
#pragma once

#include <string>

#include "platform/base/win32_base.h"

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5
#define SW_SHOWDEFAULT 10

typedef int(WINAPI* WinMainProc)(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine,
                                 int show);

namespace platform {

// The arguments after the program's name, joined by blanks; an argument that
// is empty or holds a blank, tab or quote is quoted as the C run-time's
// parser reads it back (backslashes before a quote doubled, quotes escaped).
std::string CommandLineTail(int argc, char** argv);

// Records the program's module and runs winMain with the tail of argv and
// SW_SHOWDEFAULT; its result is the exit code.
int RunWinMain(WinMainProc winMain, int argc, char** argv);

}  // namespace platform
